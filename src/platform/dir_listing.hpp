#pragma once
// Enumerates one folder with the type and size of each entry, as cheaply as the system allows.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::platform {

struct DirEntry {
  std::string name;  // raw bytes as the file system holds them; not necessarily UTF-8
  bool is_dir = false;  // a real folder; a link to a folder is not one
  std::uint64_t size = 0;  // bytes of a regular file, or of the regular file a link points to; else 0
};

// All entries of `dir` except "." and "..", in the order the file system gives them.
// Folders cost no call beyond the read of the folder itself, every other entry at most one
// stat; an entry that vanishes or cannot be examined in between (a dangling link included)
// is left out. Fails only when the folder cannot be opened or read.
Result<std::vector<DirEntry>> list_directory(std::filesystem::path const& dir);

}  // namespace vt::platform
