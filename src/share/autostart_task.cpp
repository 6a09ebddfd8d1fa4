/*
 * Runs once at a log-on launch: reads the preferences on a blocking worker, stores them in the
 * shared share state under its mutex, and shares the last folder again only when sharing at log-on
 * is chosen and that path is still a folder; a failed start is logged, not returned.
 */
#include "share/autostart_task.hpp"

#include "core/blocking.hpp"
#include "platform/log_file.hpp"
#include "platform/autostart_entry.hpp"
#include "platform/file.hpp"
#include "share/prefs_file.hpp"
#include "share/start_sharing.hpp"

namespace vt::share {

awaitable<void> autostart_last_share(AppHandle app) {
  auto file = prefs_path(app->desktop->app_data_dir());
  auto read = [file] { return read_prefs(file); };
  Prefs const prefs = co_await run_blocking(std::move(read));
  {
    auto lock = app->state->share_state;
    auto guard = co_await lock->mutex.lock();
    lock->state.prefs = prefs;
    auto remove_entry = [] { (void)platform::write_autostart_entry(false); };
    if (!prefs.auto_start_sharing) co_await run_blocking(std::move(remove_entry));
  }
  if (!prefs.auto_start_sharing || !prefs.last_root) co_return;
  auto const root = *prefs.last_root;
  // A folder that was removed or replaced by a file ends the task quietly instead of starting a
  // share.
  auto check = [root] { return platform::file_info(std::filesystem::path(root)).kind == platform::FileKind::directory; };
  bool const is_dir = co_await run_blocking(std::move(check));
  if (!is_dir) co_return;
  auto answer = co_await start_sharing(app, root, prefs.options);
  if (auto const* failure = std::get_if<tunnel::ShareFailure>(&answer))
    log_line("error", "auto-start failed: " + failure->message);
}

}  // namespace vt::share
