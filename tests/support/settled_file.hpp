#pragma once
// Waiting until a file has stayed unchanged long enough for the server to keep a copy of it.
#include "platform/file_version.hpp"
#include "support/eventually.hpp"

#include <chrono>
#include <filesystem>

namespace vt::test {

// True once the file at `path` has not changed for longer than `settle` (false if it is gone).
inline bool eventually_settled(std::filesystem::path const& path, std::chrono::milliseconds settle) {
  auto const version = platform::regular_file_version(path.native());
  return version && eventually([&] { return std::chrono::system_clock::now() - version->last_change() > settle; });
}

}  // namespace vt::test
