#pragma once
// The user's well-known folders (Downloads, Pictures) as the desktop's user-dirs settings name them.
//
// Thread-safety: callable from any thread. The settings are read once, at the first call, and kept
// for the life of the process.
#include <filesystem>
#include <optional>

namespace vt::platform {

enum class UserDir { downloads, pictures };

// The folder, or none when the settings name no such folder. The folder is neither created nor
// checked.
std::optional<std::filesystem::path> user_special_dir(UserDir dir);

}  // namespace vt::platform
