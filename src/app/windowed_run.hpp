#pragma once
// The windowed program: the start line, the engine's run time, the desktop application assembled
// with the shell's handlers, and the event loop on the calling (main) thread until the tray's quit.
#include <string>
#include <vector>

namespace vt::app {

// Answers the process's exit code: 0 after the tray's quit and for a second copy, 1 without a
// display (after one "no display: …" line on standard error and in the log). A failed build
// panics with "error while running Vantorel: …". Call on the main thread.
int run(std::vector<std::string> const& args);

}  // namespace vt::app
