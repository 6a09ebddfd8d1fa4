#pragma once
// The log-on entry that starts the program with --autostart: an XDG autostart desktop file,
// $XDG_CONFIG_HOME/autostart/app.vantorel.desktop (else ~/.config/autostart/).
#include "core/result.hpp"

#include <filesystem>

namespace vt::platform {

std::filesystem::path autostart_entry_path();

// true: writes the entry for the running program's executable (0600, write and rename);
// false: removes it, a missing entry being no failure.
Result<void> write_autostart_entry(bool enabled);

// Whether the entry exists.
bool autostart_entry_exists();

}  // namespace vt::platform
