#pragma once
// One owner for one POSIX descriptor, used by every file type of the platform layer: closed when
// the owner goes, unless released or closed first. Not thread-safe; moved between threads whole.
#include <cerrno>
#include <utility>
#include <unistd.h>

namespace vt::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(UniqueFd const&) = delete;
  UniqueFd& operator=(UniqueFd const&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and answers the error of that close (0 when none): some file systems report a
  // failed write-back only here. The descriptor is gone whatever it answers, so never retried.
  int close() {
    int const fd = release();
    if (fd < 0 || ::close(fd) == 0) return 0;
    return errno == EINTR ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace vt::platform
