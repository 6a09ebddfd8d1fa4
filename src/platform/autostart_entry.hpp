#pragma once
// The log-on entry that starts the program with --autostart: an XDG autostart desktop file,
// $XDG_CONFIG_HOME/autostart/app.vantorel.desktop (else ~/.config/autostart/).
#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace vt::platform {

std::filesystem::path autostart_entry_path();

// The desktop file that starts `executable` with --autostart. Its Exec value quotes the path
// whatever it holds (blanks, quotes, "$", "%", backslashes, non-ASCII); fails for a path that a
// desktop file cannot carry (not UTF-8, or control characters other than tab, CR and LF).
Result<std::string> autostart_entry_text(std::filesystem::path const& executable);

// true: writes the entry for the running program's executable (0600, write and rename; missing
// folders are created 0700); false: removes it, a missing entry being no failure.
Result<void> write_autostart_entry(bool enabled);

// Whether the entry exists.
bool autostart_entry_exists();

}  // namespace vt::platform
