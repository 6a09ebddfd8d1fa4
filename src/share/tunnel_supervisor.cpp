#include "core/blocking.hpp"
#include "platform/log_file.hpp"
#include "share/share_desktop.hpp"
#include "share/share_watchers.hpp"
#include "stable_link/stable_link_client.hpp"
#include "tunnel/helper_locate.hpp"

namespace vt::share {

namespace {

// What one check reads under the lock; none when the supervisor has to end.
struct Watched {
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> exited;
};

awaitable<std::optional<Watched>> read_watched(ShareLock& lock, std::uint64_t generation) {
  auto guard = co_await lock.mutex.lock();
  auto const& s = lock.state;
  if (s.generation != generation || !s.helper_exited || !s.server) co_return std::nullopt;
  co_return Watched{s.server->port, s.helper_exited};
}

// Up to three starts, each after its pause; none once they all failed or the share has changed.
awaitable<std::optional<tunnel::TunnelHandle>> restart_helper(ShareApp const& app, ShareLock& lock,
                                                             std::uint64_t generation, std::filesystem::path helper,
                                                             std::uint16_t port, bool& share_changed) {
  for (auto const pause : app.timings.reconnect_pauses) {
    co_await pause_for(pause);
    {
      auto guard = co_await lock.mutex.lock();
      if (lock.state.generation != generation) {
        share_changed = true;
        co_return std::nullopt;
      }
    }
    auto started = co_await tunnel::start_quick_tunnel(helper, port, app.timings.tunnel);
    if (started) co_return std::move(*started);
  }
  co_return std::nullopt;
}

// Points the share's stable link at the new helper with a client of the same data folder (hence
// the same secret); the outcome is not reported.
awaitable<void> republish(ShareApp const& app, std::string url) {
  auto dir = data_dir_or_working(app);
  auto make_client = [dir] { return stable_link::new_stable_link_client(dir); };  // named: see start_sharing.cpp
  auto client = co_await run_blocking(std::move(make_client));
  client.timeout = app.timings.link_timeout;
  auto published = co_await stable_link::publish_stable_link(client, std::move(url));
  (void)published;
}

// Stores the new helper unless the share has changed or its server is gone meanwhile (a failed
// start stops the server without a new generation); then the helper is stopped and nobody hears.
awaitable<bool> store_helper(ShareApp const& app, ShareLock& lock, std::uint64_t generation,
                             tunnel::TunnelHandle fresh) {
  auto guard = co_await lock.mutex.lock();
  auto& s = lock.state;
  if (s.generation != generation || !s.server) {
    guard.unlock();
    co_await tunnel::stop_tunnel(std::move(fresh), app.timings.tunnel_stop_settle);
    co_return false;
  }
  s.helper_exited = fresh.exited;
  s.tunnel = std::move(fresh);
  co_return true;
}

awaitable<bool> wants_republish(ShareLock& lock, std::uint64_t generation) {
  auto guard = co_await lock.mutex.lock();
  co_return lock.state.generation == generation && lock.state.stable_link.has_value();
}

}  // namespace

awaitable<void> supervise_tunnel(AppHandle app, std::shared_ptr<ShareLock> lock, std::uint64_t generation) {
  for (;;) {
    co_await pause_for(app->timings.tunnel_check);
    auto watched = co_await read_watched(*lock, generation);
    if (!watched) co_return;
    if (!watched->exited->load()) continue;

    log_line("tunnel", "helper exited unexpectedly; reconnecting");
    emit_event(*app, kReconnectingEvent);
    auto const resources = app->desktop->resource_dir();
    auto locate = [resources] { return tunnel::locate_helper(resources); };
    auto helper = co_await run_blocking(std::move(locate));
    if (!helper) {
      emit_event(*app, kTunnelLostEvent);
      co_return;
    }
    bool share_changed = false;
    auto fresh = co_await restart_helper(*app, *lock, generation, *helper, watched->port, share_changed);
    if (share_changed) co_return;
    if (!fresh) {
      log_line("error", "tunnel could not be restored");
      emit_event(*app, kTunnelLostEvent);
      co_return;
    }
    std::string const url = fresh->url + "/";
    if (co_await wants_republish(*lock, generation)) co_await republish(*app, url);
    if (!co_await store_helper(*app, *lock, generation, std::move(*fresh))) co_return;
    emit_event(*app, kReconnectedEvent, reconnected_event_json(url));
    log_line("tunnel", "reconnected");
  }
}

}  // namespace vt::share
