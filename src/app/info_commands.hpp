#pragma once
// The window's immediate commands that only look things up: the program and system description,
// the log (revealed in the file manager), whether a path is a folder, and whether the log-on entry
// exists. Each answers at once on the event-loop thread.
#include "desktop/app.hpp"
#include "share/share_commands.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace vt::app {

inline constexpr std::string_view kLogOpenedLine = "log opened before any event was recorded";

struct AppInfo {
  std::string version;
  std::string platform;
  std::string arch;
};

// The program's version, the system's description and the processor it was built for.
AppInfo query_os_description();

// {"version":…,"platform":…,"arch":…} in this order.
std::string app_info_json(AppInfo const& info);

// Each answers the command's JSON value (or its error text as a JSON string).
share::CommandAnswer app_info(desktop::App& app, nlohmann::ordered_json const& args);
share::CommandAnswer open_log(desktop::App& app, nlohmann::ordered_json const& args);
share::CommandAnswer path_is_dir(desktop::App& app, nlohmann::ordered_json const& args);
share::CommandAnswer autostart_enabled(desktop::App& app, nlohmann::ordered_json const& args);

}  // namespace vt::app
