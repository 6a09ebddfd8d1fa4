#include "platform/secret_file.hpp"

#include "platform/os_calls.hpp"
#include "platform/write_file.hpp"

namespace vt::platform {

Result<std::string> read_secret_file(std::filesystem::path const& path) { return read_file(path); }

Result<void> replace_secret_file(std::filesystem::path const& path, std::string_view bytes) {
  // The rename must not publish a file whose bytes are still only in the page cache.
  return replace_by_rename(path, path.string() + ".XXXXXX", bytes, Durability::synced);
}

}  // namespace vt::platform
