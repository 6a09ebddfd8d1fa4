#include "platform/upload_fs.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool no_such_entry(std::filesystem::path const& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Some file systems (FUSE, network shares) refuse RENAME_NOREPLACE, and some of those refuse
// hard links as well; the last step is a test and a plain rename, which can only race with
// the share's owner.
FsResult<void> rename_without_flag(std::filesystem::path const& from, std::filesystem::path const& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return last_error();
  if (!no_such_entry(to)) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace

FsResult<WriteFile> WriteFile::create_new(std::filesystem::path const& path) {
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  return WriteFile(fd);
}

FsResult<WriteFile> WriteFile::open_append(std::filesystem::path const& path) {
  int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return last_error();
  return WriteFile(fd);
}

FsResult<void> WriteFile::write_all(std::span<char const> bytes) {
  while (!bytes.empty()) {
    ssize_t const n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

FsResult<std::uint64_t> WriteFile::size() const {
  struct stat st {};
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

FsResult<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  return rename_without_flag(from, to);
}

bool is_disk_full_error(std::error_code const& ec) {
  bool const os_error = ec.category() == std::system_category() || ec.category() == std::generic_category();
  return os_error && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

}  // namespace vt::platform
