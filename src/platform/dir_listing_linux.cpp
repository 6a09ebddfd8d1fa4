#include "platform/dir_listing.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace vt::platform {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::optional<struct stat> stat_at(int dir_fd, char const* name, int flags) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, flags) != 0) return std::nullopt;
  return st;
}

std::uint64_t regular_size(struct stat const& st) {
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Some file systems leave d_type unknown: ask for the entry itself, then for a link's target.
std::optional<DirEntry> examine_unknown(int dir_fd, char const* name) {
  auto const st = stat_at(dir_fd, name, AT_SYMLINK_NOFOLLOW);
  if (!st) return std::nullopt;
  if (!S_ISLNK(st->st_mode)) return DirEntry{name, S_ISDIR(st->st_mode), regular_size(*st)};
  auto const target = stat_at(dir_fd, name, 0);
  if (!target) return std::nullopt;
  return DirEntry{name, false, regular_size(*target)};
}

std::optional<DirEntry> examine(int dir_fd, struct dirent const& ent) {
  char const* name = ent.d_name;
  switch (ent.d_type) {
    case DT_DIR: return DirEntry{name, true, 0};
    case DT_REG: {
      auto st = stat_at(dir_fd, name, AT_SYMLINK_NOFOLLOW);
      if (!st) return std::nullopt;
      return DirEntry{name, false, regular_size(*st)};
    }
    case DT_LNK: {
      // Listed as a file whatever it points to, with the size of the file it leads to.
      auto st = stat_at(dir_fd, name, 0);
      if (!st) return std::nullopt;
      return DirEntry{name, false, regular_size(*st)};
    }
    case DT_UNKNOWN: return examine_unknown(dir_fd, name);
    default: return DirEntry{name, false, 0};  // FIFO, socket, device: listed, never read here
  }
}

bool is_dot_or_dot_dot(char const* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

Result<std::vector<DirEntry>> list_directory(std::filesystem::path const& dir) {
  int const fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  DirHandle handle(::fdopendir(fd));
  if (!handle) {
    int const err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent const* ent = ::readdir(handle.get());
    if (ent == nullptr) {
      if (errno != 0) return fail(os_error_text(errno));
      break;
    }
    if (is_dot_or_dot_dot(ent->d_name)) continue;
    if (auto entry = examine(fd, *ent)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace vt::platform
