#pragma once
// The owner's two settings that live in prefs.json beside the share options: the UI language and
// sharing at log-on. Both run as tasks and hold the share lock across the change and the write, so
// they never interleave with a share's start or stop.
#include "app/shell_context.hpp"
#include "core/asio.hpp"
#include "share/share_commands.hpp"

#include <nlohmann/json.hpp>

namespace vt::app {

// Stores `language` (text or null, unchecked) and writes prefs.json; null, or the write's failure.
awaitable<share::CommandAnswer> set_ui_language(ShellContext ctx, nlohmann::ordered_json args);

// Writes or removes the log-on entry, then stores `enabled` and writes prefs.json; true, or the
// first failure (a failed entry change leaves the preferences untouched).
awaitable<share::CommandAnswer> set_auto_start_sharing(ShellContext ctx, nlohmann::ordered_json args);

}  // namespace vt::app
