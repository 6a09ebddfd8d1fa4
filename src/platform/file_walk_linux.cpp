#include "platform/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace vt::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

FsResult<UniqueFd> open_piece(int dir, std::string_view piece, int flags) {
  // The callers' paths are clean; a piece that could step out or stay put is refused as the
  // lookup beneath a folder would refuse it.
  if (piece.empty() || piece == "." || piece == "..") return std::error_code(EXDEV, std::system_category());
  std::string const name(piece);
  for (;;) {
    int const fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return last_error();
  }
}

}  // namespace

FsResult<File> File::open_walking(std::filesystem::path const& root, std::string const& rel, Purpose purpose) {
  // O_NONBLOCK: see open_read.
  int const entry_flags = purpose == Purpose::read ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH;
  if (rel.empty()) {
    UniqueFd fd(::open(root.c_str(), entry_flags | O_CLOEXEC));
    if (!fd.valid()) return last_error();
    return File(std::move(fd));
  }
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_error();
  std::string_view rest = rel;
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    // O_PATH with O_NOFOLLOW opens a link itself; O_DIRECTORY then refuses it.
    auto next = open_piece(dir.get(), rest.substr(0, slash), O_PATH | O_DIRECTORY);
    if (!next) return next.error();
    dir = std::move(*next);
    rest.remove_prefix(slash + 1);
  }
  auto fd = open_piece(dir.get(), rest, entry_flags);
  if (!fd) return fd.error();
  File file(std::move(*fd));
  // Opened only for metadata, a link is the link itself: refused as a followed one would be.
  struct stat st {};
  if (purpose == Purpose::info && (::fstat(file.native(), &st) != 0 || S_ISLNK(st.st_mode)))
    return std::error_code(ELOOP, std::system_category());
  return file;
}

}  // namespace vt::platform
