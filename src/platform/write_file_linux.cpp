/*
 * Writes and reads whole files by path with open(2), and returns the system's error text on
 * failure. write_file and write_user_document differ only in the creation mode they pass to
 * create_and_write. write_file_replacing writes beside the file and then renames it when the
 * parent folder has the world-writable, sticky shape of a shared temp folder; otherwise it uses
 * plain write_file.
 */
#include "platform/write_file.hpp"

#include "platform/os_calls.hpp"
#include "core/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

// World-writable with the sticky bit: the shape of /tmp and /var/tmp.
bool is_shared_sticky_folder(fs::path const& dir) {
  struct stat st {};
  // An empty parent, as for a bare "notes.txt", means the current folder. stat follows links, so a
  // link to /tmp counts as /tmp.
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

Result<void> write_beside_and_rename(fs::path const& path, std::string_view bytes) {
  return replace_by_rename(path, (path.parent_path() / ".vantorel-write-XXXXXX").string(), bytes, Durability::page_cache);
}

Result<void> create_and_write(fs::path const& path, std::string_view bytes, mode_t mode) {
  // O_TRUNC empties an existing file, and its old mode stays. `mode` applies only to a file this
  // call creates.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.get() < 0) return fail(os_error_text(errno));
  return write_all(file.get(), bytes);
}

}  // namespace

Result<void> write_file(fs::path const& path, std::string_view bytes) { return create_and_write(path, bytes, 0600); }

Result<void> write_user_document(fs::path const& path, std::string_view bytes) {
  return create_and_write(path, bytes, 0644);
}

Result<void> write_file_replacing(fs::path const& path, std::string_view bytes) {
  // A path such as "/tmp/" has no file name and goes to write_file.
  if (!path.empty() && path.has_filename() && is_shared_sticky_folder(path.parent_path()))
    return write_beside_and_rename(path, bytes);
  return write_file(path, bytes);
}

Result<std::string> read_file(fs::path const& path) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the type test below
  // then refuses it.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
  // Opening a folder read-only succeeds, so this test is what refuses folders, with EISDIR.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  std::string out;
  if (auto read = read_all(file.get(), out); !read) return read.error();
  return out;
}

}  // namespace vt::platform
