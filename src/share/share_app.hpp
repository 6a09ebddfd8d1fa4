#pragma once
// The application handle of the share engine: what every share command and task reaches (the
// desktop, the state, where tasks and connections run, the waits, the LAN lookup), and the way
// share tasks are spawned. Thread-safety: immutable once made; shared by every task.
#include "core/asio.hpp"
#include "share/desktop_port.hpp"
#include "share/share_state.hpp"
#include "share/share_timings.hpp"
#include "tunnel/lan_address.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vt::share {

// Blocks while it looks; runs on the blocking pool.
using LanLookup = std::function<std::optional<tunnel::Ipv4>()>;

struct ShareApp {
  std::shared_ptr<DesktopPort> desktop;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  asio::any_io_executor control;                   // multi-threaded: each task gets a strand
  std::vector<asio::any_io_executor> connections;  // the file server's connection contexts
  ShareTimings timings;
  LanLookup lan_lookup = [] { return tunnel::discover_lan_ipv4(); };
};

using AppHandle = std::shared_ptr<ShareApp const>;

// Runs `task` detached on a strand of its own on the control context. An exception that ends it
// is written to the log (tag `error`) with `what`, never dropped silently.
void spawn_share_task(ShareApp const& app, std::string_view what, awaitable<void> task);

// Sleeps on the task's own executor.
awaitable<void> pause_for(Duration d);

// The data folder for prefs.json and the stable link's secret: the desktop's, else ".".
std::filesystem::path data_dir_or_working(ShareApp const& app);

}  // namespace vt::share
