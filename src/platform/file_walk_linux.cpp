/*
 * Opens the owner's root folder as a lookup-only descriptor, with links followed. It then hands
 * the relative path to walk_without_links, which opens the entry for reading or only for metadata.
 */
#include "platform/file.hpp"

#include "platform/walk_without_links.hpp"

#include <cerrno>
#include <fcntl.h>

namespace vt::platform {

FsResult<File> File::open_walking(std::filesystem::path const& root, std::string const& rel, Purpose purpose) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::error_code(errno, std::system_category());
  // O_NONBLOCK: see open_read.
  int const flags = purpose == Purpose::read ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH;
  auto fd = walk_without_links(dir.get(), rel, flags);
  if (!fd) return fd.error();
  return File(std::move(*fd));
}

}  // namespace vt::platform
