#pragma once
// The one handler of the window's own commands. Fourteen names, matched exactly: the immediate
// ones run inside the handler on the event-loop thread and answer before it returns; the others
// run as one share task each on the engine's control executor, decode their arguments there and
// answer when they end.
//
// Thread-safety: dispatch_command runs on the event-loop thread.
#include "desktop/app.hpp"

#include <string_view>

namespace vt::app {

enum class CommandRun { immediate, task };

// How `name` runs, or none for a name outside the command set.
std::optional<CommandRun> command_run(std::string_view name);

// True when it took the call; false leaves the call untouched for the bridge to refuse.
bool dispatch_command(desktop::App& app, desktop::CommandCall& call);

}  // namespace vt::app
