#include "app/settings_commands.hpp"

#include "core/blocking.hpp"
#include "platform/autostart_entry.hpp"
#include "share/command_args.hpp"
#include "share/prefs_file.hpp"

namespace vt::app {

namespace {

share::CommandAnswer error(std::string_view text) { return {false, share::json_string(text)}; }

// Writes the preferences held in the locked state; the caller holds the share lock.
awaitable<Result<void>> write_held_prefs(ShellContext const& ctx, share::Prefs const& prefs) {
  // The path and a copy of the preferences are taken here, on the calling task, so the pool thread
  // reads nothing from the locked state.
  auto write = [file = share::prefs_path(ctx.share->desktop->app_data_dir()), prefs] {
    return share::write_prefs(file, prefs);
  };
  co_return co_await run_blocking(std::move(write));
}

}  // namespace

// The lock is taken after the argument check, so a bad argument answers at once without waiting
// for a running share start or stop.
awaitable<share::CommandAnswer> set_ui_language(ShellContext ctx, nlohmann::ordered_json args) {
  auto language = share::optional_text_argument(args, "set_ui_language", "language");
  if (!language) co_return error(language.error().text);
  auto lock = ctx.share->state->share_state;
  auto guard = co_await lock->mutex.lock();
  // The in-memory preference changes before the write, so a failed write still leaves the new
  // language in the state.
  lock->state.prefs.ui_language = std::move(*language);
  auto written = co_await write_held_prefs(ctx, lock->state.prefs);
  co_return written ? share::CommandAnswer{true, "null"} : error(written.error().text);
}

awaitable<share::CommandAnswer> set_auto_start_sharing(ShellContext ctx, nlohmann::ordered_json args) {
  auto enabled = share::bool_argument(args, "set_auto_start_sharing", "enabled");
  if (!enabled) co_return error(enabled.error().text);
  auto lock = ctx.share->state->share_state;
  auto guard = co_await lock->mutex.lock();
  // The log-on entry is changed first. If that fails, nothing in the state changes. If the later
  // prefs.json write fails, the entry and the in-memory flag already hold the new value.
  auto change_entry = [on = *enabled] { return platform::write_autostart_entry(on); };
  auto changed = co_await run_blocking(std::move(change_entry));
  if (!changed) co_return error(changed.error().text);
  lock->state.prefs.auto_start_sharing = *enabled;
  auto written = co_await write_held_prefs(ctx, lock->state.prefs);
  // The answer is the JSON text "true" for both values of `enabled`.
  co_return written ? share::CommandAnswer{true, "true"} : error(written.error().text);
}

}  // namespace vt::app
