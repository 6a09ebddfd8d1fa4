/*
 * Opens upload files through the POSIX descriptor calls and turns each failure into a
 * std::error_code in the system category, taken from errno. Every open goes through open_checked,
 * which adds O_CLOEXEC. The create_ variants add O_EXCL so that an existing name fails, the _at
 * variants work relative to a folder descriptor and add O_NOFOLLOW, and the append variants never
 * truncate. A WriteFile then writes, measures, truncates and closes through the descriptor it
 * holds.
 */
#include "platform/upload_fs.hpp"

#include "platform/os_calls.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

FsResult<int> open_checked(int dir, char const* name, int flags) {
  // The mode 0644 counts only when O_CREAT makes the file, and the umask can still narrow it.
  int const fd = ::openat(dir, name, flags | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return fd;
}

}  // namespace

FsResult<WriteFile> WriteFile::create_new(std::filesystem::path const& path) {
  auto fd = open_checked(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return fd.error();
  return WriteFile(*fd);
}

FsResult<WriteFile> WriteFile::create_new_at(UniqueFd const& dir, std::string const& name) {
  auto fd = open_checked(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!fd) return fd.error();
  return WriteFile(*fd);
}

FsResult<WriteFile> WriteFile::open_append(std::filesystem::path const& path) {
  auto fd = open_checked(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND);
  if (!fd) return fd.error();
  return WriteFile(*fd);
}

FsResult<WriteFile> WriteFile::open_append_at(UniqueFd const& dir, std::string const& name) {
  auto fd = open_checked(dir.get(), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (!fd) return fd.error();
  return WriteFile(*fd);
}

FsResult<void> WriteFile::write_all(std::span<char const> bytes) {
  if (int const err = write_all_errno(fd_.get(), std::string_view(bytes.data(), bytes.size())); err != 0)
    return std::error_code(err, std::system_category());
  return {};
}

FsResult<std::uint64_t> WriteFile::size() const {
  struct stat st {};
  // fstat reads the open file itself, so the size includes everything written so far.
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size);
}

FsResult<void> WriteFile::truncate(std::uint64_t size) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return last_error();
  return {};
}

FsResult<void> WriteFile::close() {
  if (int const err = fd_.close(); err != 0) return std::error_code(err, std::system_category());
  return {};
}

bool is_disk_full_error(std::error_code const& ec) {
  // Both categories are accepted, so ENOSPC taken from errno and std::errc::no_space_on_device
  // count alike. EDQUOT, a full quota, counts as a full disk too.
  bool const os_error = ec.category() == std::system_category() || ec.category() == std::generic_category();
  return os_error && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

}  // namespace vt::platform
