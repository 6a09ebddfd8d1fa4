#include "platform/walk_without_links.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace vt::platform {

namespace {

std::error_code os_error(int err) { return {err, std::system_category()}; }

bool is_link(int dir, char const* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

FsResult<UniqueFd> open_plain(int dir, char const* name, int flags) {
  for (;;) {
    int const fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return os_error(errno);
  }
}

}  // namespace

FsResult<UniqueFd> open_name_without_link(int dir, std::string_view name, int flags) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return os_error(EXDEV);
  std::string const text(name);
  auto opened = open_plain(dir, text.c_str(), flags);
  if (!opened) {
    // With O_DIRECTORY the kernel says "not a folder" for a link; callers tell a link from a file.
    if (opened.error().value() == ENOTDIR && is_link(dir, text.c_str())) return os_error(ELOOP);
    return opened;
  }
  if ((flags & O_PATH) == 0) return opened;
  // O_PATH with O_NOFOLLOW opens a link itself.
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return os_error(errno);
  if (S_ISLNK(st.st_mode)) return os_error(ELOOP);
  return opened;
}

FsResult<UniqueFd> walk_without_links(int dir, std::string_view rel, int flags) {
  // "." is the folder itself, never a link: a fresh descriptor of it.
  if (rel.empty()) return open_plain(dir, ".", flags);
  UniqueFd here;
  for (;;) {
    std::size_t const slash = rel.find('/');
    bool const last = slash == std::string_view::npos;
    auto step = open_name_without_link(here.valid() ? here.get() : dir, rel.substr(0, slash),
                                       last ? flags : O_PATH | O_DIRECTORY);
    if (!step || last) return step;
    here = std::move(*step);
    rel.remove_prefix(slash + 1);
  }
}

}  // namespace vt::platform
