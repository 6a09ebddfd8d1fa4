#pragma once
// Opens a visitor's path beneath the shared folder. Every lookup either goes through a descriptor
// of the folder with the kernel refusing any step out of it, or follows no link at all along a
// path without "..", so a link swapped in while a request runs can never lead a read outside,
// whatever the earlier checks saw.
#include "platform/file.hpp"
#include "server/files/path_resolve.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vt::server {

enum class OpenVerdict {
  opened,       // `info` holds what was found; `file` too, unless it may not be read
  refused,      // the path is refused (403)
  missing,      // nothing there (404)
  needs_pool,   // the cached lookup cannot answer without waiting or following a link
  out_of_resources,  // no descriptor or kernel memory for the open: what is there is unknown (503)
};

using platform::is_out_of_resources;

struct OpenedPath {
  OpenVerdict verdict = OpenVerdict::needs_pool;
  std::optional<platform::File> file;
  platform::FileInfo info;
  std::filesystem::path path;  // the resolved path: its name gives the content type
};

// For the I/O thread: only lookups the kernel answers from its caches, and no links at all (a
// link's target names the content type, and resolving one is the pool's work). A root that
// cannot be opened so is left to the pool as well, where the folder check answers it; a lookup
// that fails for want of descriptors or memory answers `out_of_resources`.
OpenedPath open_cached(std::filesystem::path const& root, VisitorPath const& rel);
OpenedPath open_cached(std::filesystem::path const& root, std::string_view rel);

// For the blocking pool: resolve_visitor_path decides as it always has (links followed, a target
// outside refused), then the checked path is opened beneath the root; where the kernel has no
// such lookup, it is walked from the root one folder at a time, following no link. Answers
// `opened`, `refused`, `missing` or `out_of_resources`, never a path to use by name. An entry that
// may be examined but not read is `opened` without a file.
OpenedPath open_checked(std::filesystem::path const& root, VisitorPath const& rel);
OpenedPath open_checked(std::filesystem::path const& root, std::string_view rel);

}  // namespace vt::server
