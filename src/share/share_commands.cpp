/*
 * Dispatches the window's share commands by exact name to coroutines that decode their arguments,
 * take the share lock where they touch the state, and turn each outcome into a CommandAnswer.
 * Refusals carry a JSON string; a failed start carries a ShareFailure object instead. The prefs
 * file is read and written on the blocking pool while the share lock is held, so these reads and
 * writes never overlap a start or another prefs command.
 */
#include "share/share_commands.hpp"

#include "core/blocking.hpp"
#include "share/command_args.hpp"
#include "share/prefs_file.hpp"
#include "share/share_desktop.hpp"
#include "share/start_sharing.hpp"
#include "share/stop_sharing.hpp"

#include <optional>

namespace vt::share {

namespace {

using Json = nlohmann::ordered_json;

CommandAnswer refusal(Failure const& failure) { return {false, json_string(failure.text)}; }

CommandAnswer refuse(std::string_view key, std::string_view command, std::string_view reason) {
  return {false, json_string(invalid_args_text(key, command, reason))};
}

awaitable<CommandAnswer> load_prefs(AppHandle app) {
  auto lock = app->state->share_state;
  auto guard = co_await lock->mutex.lock();
  auto file = prefs_path(app->desktop->app_data_dir());
  auto read = [file] { return read_prefs(file); };
  // The file's contents replace the prefs in memory, and the answer echoes them; the replace
  // handler keeps invalid UTF-8 from throwing in dump.
  lock->state.prefs = co_await run_blocking(std::move(read));
  co_return CommandAnswer{true, prefs_to_json(lock->state.prefs).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

awaitable<CommandAnswer> save_prefs(AppHandle app, Json args) {
  auto arg = argument(args, "save_prefs", "prefs");
  if (!arg) co_return refusal(arg.error());
  // Arguments are checked before the share lock is taken, so a malformed call never waits on a
  // running start.
  auto prefs = prefs_from_json(**arg);
  if (!prefs) co_return refuse("prefs", "save_prefs", prefs.error().text);
  auto lock = app->state->share_state;
  auto guard = co_await lock->mutex.lock();
  lock->state.prefs = *prefs;
  auto file = prefs_path(app->desktop->app_data_dir());
  // The prefs are captured by copy because the blocking pool runs the closure on another thread
  // while this frame is suspended.
  auto write = [file, p = *prefs] { return write_prefs(file, p); };
  auto written = co_await run_blocking(std::move(write));
  co_return written ? CommandAnswer{true, "null"} : CommandAnswer{false, json_string(written.error().text)};
}

awaitable<CommandAnswer> start_share(AppHandle app, Json args) {
  auto path = text_argument(args, "start_share", "path");
  if (!path) co_return refusal(path.error());
  auto options_arg = argument(args, "start_share", "options");
  if (!options_arg) co_return refusal(options_arg.error());
  auto options = share_options_from_json(**options_arg);
  if (!options) co_return refuse("options", "start_share", options.error().text);
  auto answer = co_await start_sharing(app, *path, *options);
  // A failed start answers ok=false with the ShareFailure's JSON object rather than a JSON string.
  if (auto const* failure = std::get_if<tunnel::ShareFailure>(&answer))
    co_return CommandAnswer{false, share_failure_json(*failure)};
  co_return CommandAnswer{true, start_result_json(std::get<StartShareResult>(answer))};
}

awaitable<CommandAnswer> stop_share_command(AppHandle app) {
  auto outcome = co_await stop_share(app);
  // Stopping always answers ok; when the stop reports no summary the answer is null.
  co_return CommandAnswer{true, share_stats_json(outcome)};
}

}  // namespace

std::string command_not_found_json(std::string_view name) { return json_string(command_not_found_text(name)); }

std::string invalid_args_json(std::string_view key, std::string_view command, std::string_view reason) {
  return json_string(invalid_args_text(key, command, reason));
}

awaitable<CommandAnswer> run_share_command(AppHandle app, std::string name, Json args) {
  if (name == "load_prefs") co_return co_await load_prefs(std::move(app));
  if (name == "save_prefs") co_return co_await save_prefs(std::move(app), std::move(args));
  if (name == "start_share") co_return co_await start_share(std::move(app), std::move(args));
  if (name == "stop_share") co_return co_await stop_share_command(std::move(app));
  // Any other name, including one that differs only in case, answers the not-found error.
  co_return CommandAnswer{false, command_not_found_json(name)};
}

}  // namespace vt::share
