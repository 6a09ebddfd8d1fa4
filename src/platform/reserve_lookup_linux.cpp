#include "platform/reserve_lookup.hpp"

#include <fcntl.h>
#include <mutex>

namespace vt::platform {

namespace {

int hold_slot() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

std::mutex reserve_lock;
// Taken when the program starts, before any visitor could use the descriptors up.
UniqueFd reserve(hold_slot());

}  // namespace

FsResult<FileInfo> info_without_links_from_reserve(std::filesystem::path const& path, Lookup lookup) {
  std::lock_guard const held(reserve_lock);
  reserve.reset();
  FsResult<FileInfo> out = [&]() -> FsResult<FileInfo> {
    auto file = File::open_without_links(path, lookup);
    if (!file) return file.error();
    return file->info();
  }();
  // The file is closed by now, so its slot is the one taken back.
  reserve.reset(hold_slot());
  return out;
}

}  // namespace vt::platform
