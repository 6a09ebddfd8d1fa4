/*
 * Claims a folder in a shared parent in up to three tries: an exclusive mkdir; then reuse of an
 * existing name, opened without following links and checked on the open descriptor; else a fresh
 * mkdtemp name beside it.
 */
#include "platform/private_temp_dir.hpp"

#include "platform/unique_fd.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

// Opens the existing name without following a link and narrows it when it is our own folder.
bool reuse_own_dir(fs::path const& dir) {
  UniqueFd const fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  // Type, owner and mode are checked on the descriptor, so a swap of the name after the open
  // cannot redirect the fchmod; fchmod runs only when the permission bits are not already exactly
  // 0700.
  return ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ((st.st_mode & 07777) == 0700 || ::fchmod(fd.get(), 0700) == 0);
}

Result<fs::path> make_unique_dir(fs::path const& parent, std::string_view name) {
  std::string pattern = (parent / name).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));  // 0700, exclusive
  return fs::path(pattern);
}

}  // namespace

Result<fs::path> claim_private_dir(fs::path const& parent, std::string_view name) {
  fs::path const dir = parent / name;
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  // Any error other than an existing name, such as a missing parent, fails at once without trying
  // another name.
  if (errno != EEXIST) return fail(os_error_text(errno));
  if (reuse_own_dir(dir)) return dir;
  return make_unique_dir(parent, name);
}

}  // namespace vt::platform
