#pragma once
// The per-user data folder named after the application identifier. Safe from any thread.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vt::desktop {

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<identifier>; none when neither can be resolved. Pure: reads only its inputs.
std::optional<std::filesystem::path> data_dir_for(std::string_view identifier, char const* xdg_data_home,
                                                  char const* home);

// The folder for this process's environment, created (with its parents) and made 0700 when it is
// new; none when it cannot be resolved or created.
std::optional<std::filesystem::path> ensure_data_dir(std::string_view identifier);

}  // namespace vt::desktop
