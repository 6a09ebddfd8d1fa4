/*
 * Spawns detached share tasks, each on a new strand of the control context, sleeps on the calling
 * task's executor, and picks the folder for saved data.
 */
#include "share/share_app.hpp"

#include "platform/task_end.hpp"

#include <string>

namespace vt::share {

void spawn_share_task(ShareApp const& app, std::string_view what, awaitable<void> task) {
  asio::co_spawn(asio::make_strand(app.control), std::move(task), logged_task_end(std::string(what)));
}

awaitable<void> pause_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple hands the wait's error code back as a value, so a cancelled timer ends the pause
  // without throwing.
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

std::filesystem::path data_dir_or_working(ShareApp const& app) {
  if (auto dir = app.desktop->app_data_dir()) return *dir;
  return ".";
}

}  // namespace vt::share
