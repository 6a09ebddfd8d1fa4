#pragma once
// The user's well-known folders (Downloads, Pictures, home) as a Linux desktop knows them.
//
// Thread-safety: callable from any thread. The desktop's user-dirs settings are read once, at the
// first call, and kept for the life of the process; the home folder is looked up at every call.
#include <filesystem>
#include <optional>

namespace vt::platform {

enum class UserDir { downloads, pictures };

// The folder that the user-dirs settings (user-dirs.dirs) name; when they name none, which is
// common on minimal desktops, the XDG default ($HOME/Downloads, $HOME/Pictures) if that folder
// exists. None otherwise. A named folder is neither created nor checked.
std::optional<std::filesystem::path> user_special_dir(UserDir dir);

// $HOME when it is set and not empty, else the account's home from the user database; none when
// neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace vt::platform
