#pragma once
// Checks for folders we create in the shared temp folder: only our own real directories (not a
// link, owned by this user) are ever purged or reused.
#include <chrono>
#include <filesystem>
#include <optional>

namespace vt::platform {

struct OwnDirectory {
  std::chrono::system_clock::time_point modified;
};

// The directory's modification time when `path` itself (links not followed) is a directory owned
// by the current user; none otherwise.
std::optional<OwnDirectory> own_real_directory(std::filesystem::path const& path);

}  // namespace vt::platform
