#pragma once
// What the shell's commands, handlers and tasks reach besides the desktop application itself: the
// share engine's handle (state, share lock, control executor) and the desktop port it talks through.
// Registered with the application as one managed value.
//
// Thread-safety: immutable once registered; the members are safe for concurrent use.
#include "app/desktop_port.hpp"
#include "share/share_app.hpp"

#include <memory>

namespace vt::app {

struct ShellContext {
  share::AppHandle share;
  std::shared_ptr<AppDesktopPort> port;
};

}  // namespace vt::app
