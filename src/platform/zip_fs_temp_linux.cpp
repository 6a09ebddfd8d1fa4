// Private temporary folders of archives: made 0700 and locked while in use, removed beneath their
// own descriptor so that no link inside or in their place is ever followed.
#include "platform/zip_fs.hpp"


#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

// Our archive folders hold one file; anything nested deeper than this was not made by us and
// stays rather than costing a descriptor per level.
constexpr int kMaxRemoveDepth = 16;

std::error_code last_error() { return {errno, std::system_category()}; }

UniqueFd open_own_folder(fs::path const& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether `dir` still names the folder `fd` refers to (not a link, not a replacement).
bool still_names(fs::path const& dir, int fd) {
  struct stat by_name {}, by_fd {};
  return ::lstat(dir.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 && S_ISDIR(by_name.st_mode) &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  int const fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return names;
  }
  while (dirent const* ent = ::readdir(listing)) {
    std::string_view const name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Removes what the folder `dir` holds; a link is removed itself, never followed.
void empty_folder(int dir, int depth) {
  for (std::string const& name : names_in(dir)) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR || depth >= kMaxRemoveDepth) continue;
    UniqueFd const sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) continue;
    empty_folder(sub.get(), depth + 1);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

void remove_folder(fs::path const& dir, int fd) {
  empty_folder(fd, 0);
  if (still_names(dir, fd)) ::rmdir(dir.c_str());
}

FsResult<void> make_private_dir(fs::path const& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != ENOENT) return last_error();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

}  // namespace

FsResult<TempDirGuard> TempDirGuard::create(fs::path dir) {
  if (auto made = make_private_dir(dir); !made) return made.error();
  UniqueFd fd = open_own_folder(dir);
  if (!fd.valid()) {
    std::error_code const opened = last_error();
    // Made by this call and not yet locked: no one else uses it.
    ::rmdir(dir.c_str());
    return opened;
  }
  int const raw = fd.get();
  // From here on a failure drops the guard, which removes the folder.
  TempDirGuard guard(std::move(dir), std::move(fd));
  // The umask may have taken bits away; owner-only is what we want, exactly.
  if (::fchmod(raw, 0700) != 0) return last_error();
  // A server starting meanwhile may have taken the lock of the folder just made and removed it.
  if (::flock(raw, LOCK_EX | LOCK_NB) != 0) return last_error();
  if (!still_names(guard.path(), raw)) return std::make_error_code(std::errc::no_such_file_or_directory);
  return guard;
}

TempDirGuard& TempDirGuard::operator=(TempDirGuard&& o) noexcept {
  if (this != &o) {
    release();
    dir_ = std::exchange(o.dir_, {});
    fd_ = std::move(o.fd_);
  }
  return *this;
}

void TempDirGuard::release() noexcept {
  // Removed while the lock is still held; closing the descriptor last lets the lock go.
  if (fd_.valid()) remove_folder(dir_, fd_.get());
  fd_.reset();
  dir_.clear();
}

void remove_own_dir_if(fs::path const& dir, std::function<bool(LeftoverDir const&)> const& decide) {
  UniqueFd const fd = open_own_folder(dir);
  if (!fd.valid()) return;  // a link, not a folder, or gone
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  LeftoverDir leftover;
  // Taking the lock succeeds only when no living process holds it.
  leftover.abandoned = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  if (decide(leftover)) remove_folder(dir, fd.get());
}

}  // namespace vt::platform
