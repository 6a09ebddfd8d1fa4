#include "platform/secret_file.hpp"

#include "platform/os_calls.hpp"
#include "core/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {

Result<void> write_temp(int fd, std::string_view bytes) {
  if (auto written = write_all(fd, bytes); !written) return written;
  // The rename must not publish a file whose bytes are still only in the page cache.
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::string> read_secret_file(std::filesystem::path const& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.get() < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  std::string content;
  if (auto read = read_all(file.get(), content); !read) return read.error();
  return content;
}

Result<void> replace_secret_file(std::filesystem::path const& path, std::string_view bytes) {
  std::string temp = path.string() + ".XXXXXX";
  // mkstemp creates the file 0600 and exclusively, so no one else can have it open.
  UniqueFd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.get() < 0) return fail(os_error_text(errno));
  auto written = write_temp(file.get(), bytes);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace vt::platform
