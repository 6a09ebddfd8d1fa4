#pragma once
// Drops a file's pages from the page cache, so that reading it again must wait for the disk.
// File systems that keep every page in memory (tmpfs) keep them: callers check.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace vt::test {

inline void drop_cached_pages(std::filesystem::path const& path) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);  // dirty pages are never dropped
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace vt::test
