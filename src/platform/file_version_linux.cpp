/*
 * Builds a FileVersion from one statx call, either by path with the last name not followed or from
 * an open descriptor. version_of serves both and gives none for a non-regular file or an answer
 * that lacks a requested field. has_exact_versions judges the file system by its type number
 * alone.
 */
#include "platform/file_version.hpp"

#include <algorithm>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace vt::platform {

namespace {

constexpr unsigned kVersionFields = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

std::int64_t nanoseconds(struct statx_timestamp const& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::optional<FileVersion> version_of(int dir, char const* path, int flags) {
  struct statx sx {};
  if (::statx(dir, path, flags | AT_STATX_DONT_SYNC, kVersionFields, &sx) != 0) return std::nullopt;
  // A file system may answer without some of the requested fields, which stx_mask then leaves out;
  // the version is none rather than built on zeros.
  if ((sx.stx_mask & kVersionFields) != kVersionFields || !S_ISREG(sx.stx_mode)) return std::nullopt;
  return FileVersion{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, sx.stx_size,
                     nanoseconds(sx.stx_mtime), nanoseconds(sx.stx_ctime)};
}

std::chrono::system_clock::time_point at(std::int64_t ns) {
  using std::chrono::system_clock;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

// The later of the two times, since a caller may set modified_ns ahead of the kernel's change
// time: mtime 5 s and ctime 3 s give 5 s.
std::chrono::system_clock::time_point FileVersion::last_change() const { return at(std::max(modified_ns, changed_ns)); }

std::chrono::system_clock::time_point FileVersion::last_modified() const { return at(modified_ns); }

std::optional<FileVersion> regular_file_version(std::string const& path) {
  return version_of(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<FileVersion> file_version(File const& file) {
  if (!file.is_open()) return std::nullopt;
  // An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
  return version_of(file.native(), "", AT_EMPTY_PATH);
}

bool has_exact_versions(File const& file) {
  struct statfs fs {};
  if (!file.is_open() || ::fstatfs(file.native(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace vt::platform
