#pragma once
// Waiting until a file has stayed unchanged long enough for the server to keep a copy of it, and
// whether it keeps copies on that file system at all.
#include "platform/file_version.hpp"
#include "support/eventually.hpp"

#include <chrono>
#include <filesystem>

namespace vt::test {

// True once the file at `path` has not changed for longer than `settle` (false if it is gone).
inline bool eventually_settled(std::filesystem::path const& path, std::chrono::milliseconds settle) {
  auto const version = platform::regular_file_version(path.native());
  return version && eventually([&] { return std::chrono::system_clock::now() - version->last_change() > settle; });
}

// Whether the small-file cache keeps copies of files beside `file` (an existing regular file):
// only on the file systems whose versions follow every change. Elsewhere a test that needs a
// kept copy has nothing to look at and skips.
inline constexpr char const* kNoCopiesKept = "the cache keeps no copies on the temp folder's file system";
inline bool copies_kept_beside(std::filesystem::path const& file) {
  auto const opened = platform::File::open_read(file);
  return opened && platform::has_exact_versions(*opened);
}

}  // namespace vt::test
