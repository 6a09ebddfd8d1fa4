#pragma once
// Enumerates one folder with the type and size of each entry, as cheaply as the system allows.
#include "platform/file.hpp"
#include "platform/fs_result.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vt::platform {

struct DirEntry {
  std::string_view name;   // raw bytes as the file system holds them (not necessarily UTF-8), NUL-terminated
  bool is_dir = false;     // a real folder; a link to a folder is not one
  std::uint64_t size = 0;  // bytes of a regular file, or of the regular file a link points to; else 0
};

// The entries of one folder. Their names point into the blocks read from the system, which this
// record owns: the names stay valid as long as the record lives, moves included. Not shared.
struct DirListing {
  std::vector<DirEntry> entries;
  std::vector<std::unique_ptr<char[]>> blocks;
};

// All entries of the opened folder `dir` except "." and "..", in the order the file system gives
// them. The folder is read through the descriptor itself, from its start, never by name, so it is
// the folder that was opened whatever has been renamed since; the descriptor's offset moves, so
// one reader at a time. Folders cost no call beyond
// the reads of the folder itself, every other entry at most one statx; an entry that vanishes or
// cannot be examined in between (a dangling link included) is left out. Fails, with the OS error,
// only when the folder cannot be read (removed since, for one, or no descriptor left to read it).
FsResult<DirListing> list_directory(File const& dir);

}  // namespace vt::platform
