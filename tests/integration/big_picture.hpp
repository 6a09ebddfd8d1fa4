#pragma once
// A picture that is small on disk and huge once decoded: the load that thumbnail limits exist for.
#include <cstdint>
#include <filesystem>

namespace vt::test {

// Writes a greyscale PNG of width × height black pixels, compressed row by row (a 20000 × 20000
// picture is about 390 KiB on disk and 400 MB decoded). Throws when the file cannot be written.
void write_blank_grey_png(std::filesystem::path const& file, std::uint32_t width, std::uint32_t height);

// Writes a GIF whose logical screen is screen_width × screen_height and whose one frame, at the
// screen's top-left corner, is frame_width × frame_height pixels of one colour, coded as the
// longest runs LZW can express: a 65535 × 65535 frame on a 16 × 16 screen is about 1.6 MB on disk,
// over four billion pixels to decode and 1 KiB of canvas. Throws when the file cannot be written.
void write_gif_frame_bomb(std::filesystem::path const& file, std::uint16_t screen_width, std::uint16_t screen_height,
                          std::uint16_t frame_width, std::uint16_t frame_height, bool interlaced = false);

}  // namespace vt::test
