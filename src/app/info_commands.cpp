/*
 * Read-only lookups that answer at once: each builds a JSON value and serialises it through ok, or
 * rejects with the error text as a JSON string.
 */
#include "app/info_commands.hpp"

#include "platform/log_file.hpp"
#include "core/version.hpp"
#include "platform/autostart_entry.hpp"
#include "platform/file.hpp"
#include "platform/os_description.hpp"
#include "share/command_args.hpp"

namespace vt::app {

namespace {

using Json = nlohmann::ordered_json;

share::CommandAnswer ok(Json const& value) {
  // Compact output with no indent; invalid UTF-8 in a string is replaced instead of throwing, so
  // the dump does not fail on odd system text or paths.
  return {true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

share::CommandAnswer error(std::string_view text) { return {false, share::json_string(text)}; }

}  // namespace

AppInfo query_os_description() {
  return {std::string(kVersion), platform::os_description(), std::string(kTargetArch)};
}

std::string app_info_json(AppInfo const& info) {
  Json j;
  j["version"] = info.version;
  j["platform"] = info.platform;
  j["arch"] = info.arch;
  // Built as ordered_json, so the keys stay in insertion order: version, platform, arch.
  return ok(j).json;
}

share::CommandAnswer app_info(desktop::App&, Json const&) { return {true, app_info_json(query_os_description())}; }

share::CommandAnswer open_log(desktop::App& app, Json const&) {
  auto const path = log_file_path();
  // A first look at the log before anything was logged still finds a file to show.
  if (platform::file_info(path).kind == platform::FileKind::missing)
    (void)append_log_line(path, "app", kLogOpenedLine);
  if (auto revealed = app.reveal(path); !revealed) return error(revealed.error().text);
  return ok(nullptr);
}

share::CommandAnswer path_is_dir(desktop::App&, Json const& args) {
  auto path = share::text_argument(args, "path_is_dir", "path");
  if (!path) return error(path.error().text);
  // An empty path answers false without touching the file system.
  return ok(!path->empty() && platform::file_info(*path).kind == platform::FileKind::directory);
}

share::CommandAnswer autostart_enabled(desktop::App&, Json const&) { return ok(platform::autostart_entry_exists()); }

}  // namespace vt::app
