#pragma once
// A lookup that still answers when the process has run out of descriptors: it borrows one slot
// kept free for it from the start.
#include "platform/file.hpp"

#include <filesystem>

namespace vt::platform {

// Metadata of `path` opened with no link followed on any step (as File::open_without_links), on
// the slot held in reserve. Fails when a link is met, nothing is there, or another thread took
// the slot first; the reserve is taken back afterwards whenever a slot is free.
FsResult<FileInfo> info_without_links_from_reserve(std::filesystem::path const& path, Lookup lookup);

}  // namespace vt::platform
