#pragma once
// The folder walk behind a folder archive: what goes into it, in the file system's order, and
// an early end once the archive limits are passed. It works from descriptors only, so a folder
// swapped for a link while it runs can never lead it outside the folder being packed.
#include "server/zip/zip_error.hpp"
#include "platform/unique_fd.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::server {

struct ZipLimits {
  std::uint64_t max_files = 5000;
  std::uint64_t max_bytes = 2'147'483'648;  // 2 GiB of file content
};

struct ZipSourceFile {
  std::size_t folder = 0;  // index into ZipEntries::folders
  std::string leaf;        // the file's raw name inside that folder
  std::string name;        // the entry name
};

// Entry names are relative to the zipped folder, "/"-separated text (invalid sequences replaced
// by U+FFFD, every "\" turned into "/"), without the folder's own name.
struct ZipEntries {
  std::vector<ZipSourceFile> files;
  std::vector<std::string> dirs;
  std::uint64_t total_bytes = 0;
  // The raw path below the zipped folder of every folder walked ("" for the zipped folder
  // itself), so each file can be opened again beneath the zipped folder when it is packed.
  std::vector<std::string> folders;
};

// True once the entries hold more files or more bytes than the limits allow.
bool exceeds_limits(ZipEntries const& entries, ZipLimits const& limits);

// Blocking. Appends the sub-folders and regular files below the folder `root` (a descriptor;
// names are relative to it) to `entries`. Hidden names (a leading ".") are left out with
// everything in them, and so are links, FIFOs, devices and sockets. Once the limits are passed,
// the walk of the folder being read ends with success; the folders around it go on to their
// next file. Only a few folders are held open at once, whatever the depth of the tree. Fails
// with the error of a listing or an open, or with "stopped" once `stop` is set.
ZipResult<void> collect_zip_entries(platform::UniqueFd const& root, ZipEntries& entries, ZipLimits const& limits,
                                 std::atomic<bool> const& stop);

}  // namespace vt::server
