#include "share/share_app.hpp"

#include "platform/log_file.hpp"
#include "core/panic.hpp"

#include <string>

namespace vt::share {

void spawn_share_task(ShareApp const& app, std::string_view what, awaitable<void> task) {
  asio::co_spawn(asio::make_strand(app.control), std::move(task), [name = std::string(what)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (std::exception const& x) {
      log_line("error", name + " ended with error: " + x.what());
    } catch (PanicUnwind const& p) {
      log_line("error", name + " panicked: " + p.message);
    } catch (...) {
      log_line("error", name + " ended with an unknown error");
    }
  });
}

awaitable<void> pause_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

std::filesystem::path data_dir_or_working(ShareApp const& app) {
  if (auto dir = app.desktop->app_data_dir()) return *dir;
  return ".";
}

}  // namespace vt::share
