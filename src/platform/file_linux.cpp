#include "platform/file.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {
FileInfo info_from_stat(struct stat const& st) {
  FileInfo fi;
  if (S_ISREG(st.st_mode))
    fi.kind = FileKind::regular;
  else if (S_ISDIR(st.st_mode))
    fi.kind = FileKind::directory;
  else
    fi.kind = FileKind::other;
  fi.size = static_cast<std::uint64_t>(st.st_size);
  return fi;
}
}  // namespace

FileInfo file_info(std::filesystem::path const& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return info_from_stat(st);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open_read(std::filesystem::path const& path) {
  // O_NONBLOCK keeps open() of a FIFO from waiting for a writer. It has no effect on reads of a
  // regular file, the only kind callers go on to read (they check info() first).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd);
}

FileInfo File::info() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return info_from_stat(st);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buf) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

}  // namespace vt::platform
