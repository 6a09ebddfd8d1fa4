/*
 * The shared file and time calls, each a thin loop or check over POSIX calls whose errno becomes a
 * Result through os_error_text. create_private_dirs recurses up to the first existing ancestor
 * before making each missing folder. append_private_file and replace_by_rename both send their
 * bytes through write_all, which wraps the single write loop write_all_errno. The calls share no
 * state.
 */
#include "platform/os_calls.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

// stat follows links, so a link to a folder counts as a folder here, unlike in check_own_real_dir.
bool is_dir(std::filesystem::path const& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


}  // namespace

// Recursion stops at an existing folder or an empty path (the last parent of a relative path);
// e.g. "/a/b" with "/a" missing makes "/a" first, then "/a/b".
Result<void> create_private_dirs(std::filesystem::path const& dir) {
  if (dir.empty() || is_dir(dir)) return {};
  auto const parent = dir.parent_path();
  // The root is its own parent_path, so this guard keeps the recursion from looping on itself.
  if (parent != dir) {
    if (auto r = create_private_dirs(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int const err = errno;
  // Another writer may have made it between the test and the mkdir.
  if (err == EEXIST && is_dir(dir)) return {};
  return fail(os_error_text(err));
}

Result<void> check_own_real_dir(std::filesystem::path const& dir) {
  struct stat st {};
  // lstat rather than stat, so a link is reported as ELOOP instead of being judged by its target.
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return fail(os_error_text(ELOOP));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return fail(os_error_text(EPERM));
  return {};
}

Result<void> append_private_file(std::filesystem::path const& file, std::string_view bytes) {
  int const fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, bytes);
  // The line is in the file once write() returned; a close error tells nothing more.
  ::close(fd);
  return written;
}

std::filesystem::path absolute_env_dir(char const* name) {
  char const* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

std::string local_time_text(std::chrono::system_clock::time_point t) {
  std::time_t const secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // A time localtime_r cannot convert yields the epoch text instead of an error.
  if (::localtime_r(&secs, &local) == nullptr) return "1970-01-01 00:00:00";
  char buf[32];
  std::size_t const n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

int write_all_errno(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t const n = ::write(fd, bytes.data(), bytes.size());
    // Only a failed write with EINTR is retried; a short write drops just the n bytes sent and
    // loops, e.g. 10 of 25 bytes written leaves 15.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (int const err = write_all_errno(fd, bytes); err != 0) return fail(os_error_text(err));
  return {};
}

Result<void> replace_by_rename(std::filesystem::path const& path, std::string temp_pattern, std::string_view bytes,
                               Durability durability) {
  // mkostemp fills in the XXXXXX in place, so temp_pattern, taken by value, afterwards holds the
  // real name that rename and unlink use.
  int const fd = ::mkostemp(temp_pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, bytes);
  // fsync runs only when asked and only after a full write; its failure makes the result an error,
  // so the rename is skipped.
  if (written && durability == Durability::synced && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  ::close(fd);
  if (written && ::rename(temp_pattern.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  // Any failure removes the temp file, including after a failed rename, so no half-written file is
  // left beside path.
  if (!written) ::unlink(temp_pattern.c_str());
  return written;
}

Result<void> read_all(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t const n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    // A read of 0 bytes is end of file, the only normal way out of the loop.
    if (n == 0) return {};
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace vt
