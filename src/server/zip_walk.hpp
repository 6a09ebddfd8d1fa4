#pragma once
// The folder walk behind a folder archive: what goes into it, in the file system's order, and
// an early end once the archive limits are passed.
#include "core/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::server {

struct ZipLimits {
  std::uint64_t max_files = 5000;
  std::uint64_t max_bytes = 2'147'483'648;  // 2 GiB of file content
};

struct ZipSourceFile {
  std::filesystem::path source;
  std::string name;  // the entry name
};

// Entry names are relative to the zipped folder, "/"-separated text (invalid sequences replaced
// by U+FFFD, every "\" turned into "/"), without the folder's own name.
struct ZipEntries {
  std::vector<ZipSourceFile> files;
  std::vector<std::string> dirs;
  std::uint64_t total_bytes = 0;
};

// True once the entries hold more files or more bytes than the limits allow.
bool exceeds_limits(ZipEntries const& entries, ZipLimits const& limits);

// Blocking and recursive. Appends the sub-folders and regular files below `dir` (a folder inside
// or equal to `root`) to `entries`. Hidden names (a leading ".") are left out with everything in
// them, and so are links, FIFOs, devices and sockets. Once the limits are passed, the walk of the
// folder being read ends with success; the folders around it go on to their next file. Fails
// with the error of a listing, or with "stopped" once `stop` is set.
Result<void> collect_zip_entries(std::filesystem::path const& dir, std::filesystem::path const& root,
                                 ZipEntries& entries, ZipLimits const& limits, std::atomic<bool> const& stop);

}  // namespace vt::server
