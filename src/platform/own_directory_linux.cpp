/*
 * Reads the entry with lstat, so a link is never taken for the folder it names, and turns its
 * modification time, seconds plus nanoseconds, into a system_clock time point.
 */
#include "platform/own_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

std::optional<OwnDirectory> own_real_directory(std::filesystem::path const& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  auto const since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return OwnDirectory{std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))};
}

}  // namespace vt::platform
