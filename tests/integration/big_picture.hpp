#pragma once
// A picture that is small on disk and huge once decoded: the load that thumbnail limits exist for.
#include <cstdint>
#include <filesystem>

namespace vt::test {

// Writes a greyscale PNG of width × height black pixels, compressed row by row (a 20000 × 20000
// picture is about 390 KiB on disk and 400 MB decoded). Throws when the file cannot be written.
void write_blank_grey_png(std::filesystem::path const& file, std::uint32_t width, std::uint32_t height);

}  // namespace vt::test
