#pragma once
// What tells one version of a file's content from another without reading it, so a copy of a
// small file can be kept and checked with one lookup: another file at the path, or any change to
// this one, gives another version.
#include "platform/file.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vt::platform {

struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch; a caller may set it
  std::int64_t changed_ns = 0;   // set by the kernel on every change of content or metadata
  bool operator==(FileVersion const&) const = default;

  std::chrono::system_clock::time_point last_change() const;  // of content or metadata
  std::chrono::system_clock::time_point last_modified() const;
};

// The version of the regular file at `path` (absolute), the last name not followed: a link
// there, a folder or nothing at all gives none. One statx, which does not ask a network file
// system to sync. It does not wait for the disk when the path was looked up a moment ago.
std::optional<FileVersion> regular_file_version(std::string const& path);

// The version of an open regular file.
std::optional<FileVersion> file_version(File const& file);

// Whether versions on this file's file system follow every change at once: local file systems
// with fine change times. Network and user-space file systems keep metadata in caches that can
// lag behind the content, and FAT's times are coarse.
bool has_exact_versions(File const& file);

}  // namespace vt::platform
