#pragma once
// The one task of a launch at log-on: load the preferences, remove the log-on entry when sharing at
// log-on is no longer chosen, otherwise share the last folder again with its saved options.
#include "core/asio.hpp"
#include "share/share_app.hpp"

namespace vt::share {

awaitable<void> autostart_last_share(AppHandle app);

}  // namespace vt::share
