/*
 * Ends a share through one stop routine and the paths that call it. The routine tears down
 * keep-awake, the watchers, the stable link, the expiry timer, the tunnel and the server, in that
 * order, under the share lock. The summary is read from the server's counters before the server is
 * stopped. Every path releases the lock before it touches the desktop. The expiry timer races both
 * its sleep and its wait for the lock against its abort event.
 */
#include "share/stop_sharing.hpp"

#include "platform/log_file.hpp"
#include "share/keep_awake.hpp"
#include "share/share_desktop.hpp"

#include <algorithm>
#include <string>

namespace vt::share {

namespace {

ShareSummary summarize(ShareState const& state, server::ShareStats const& stats) {
  ShareSummary s;
  s.views = stats.views.load();
  s.downloads = stats.downloads.load();
  s.zips = stats.zips.load();
  // Reports the larger of the server's counter and the state's count, e.g. 3 and 5 give 5.
  s.uploads = std::max(stats.uploads.load(), state.upload_count);
  if (state.started_at) {
    auto const elapsed = std::chrono::steady_clock::now() - *state.started_at;
    // duration_cast truncates, so 90.9 seconds of sharing logs secs=90.
    s.duration_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  return s;
}

// E.g. "stop views=2 downloads=1 zips=0 uploads=0 secs=90".
std::string stop_line(ShareSummary const& s) {
  return "stop views=" + std::to_string(s.views) + " downloads=" + std::to_string(s.downloads) +
         " zips=" + std::to_string(s.zips) + " uploads=" + std::to_string(s.uploads) +
         " secs=" + std::to_string(s.duration_secs);
}

// Runs the stop routine under the share lock and hands back its outcome.
awaitable<std::optional<ShareSummary>> locked_stop(ShareApp const& app) {
  // A local copy of the shared lock keeps it alive across the awaits below.
  auto lock = app.state->share_state;
  auto guard = co_await lock->mutex.lock();
  co_return co_await stop_sharing(app, lock->state);
}

}  // namespace

awaitable<std::optional<ShareSummary>> stop_sharing(ShareApp const& app, ShareState& state) {
  release_keep_awake();
  // The new generation makes read_watched in the tunnel supervisor return none, so its loop ends
  // at the next check.
  ++state.generation;
  state.helper_exited.reset();
  // std::exchange empties each state field before the await, so nothing in the state still points
  // at what is being stopped.
  if (auto client = std::exchange(state.stable_link, std::nullopt)) {
    auto cleared = co_await stable_link::clear_stable_link(*client);
    (void)cleared;  // a link the service keeps is no reason to keep the share running
  }
  if (auto expiry = std::exchange(state.expiry_task, std::nullopt)) expiry->abort->set();
  if (auto tunnel = std::exchange(state.tunnel, std::nullopt))
    co_await tunnel::stop_tunnel(std::move(*tunnel), app.timings.tunnel_stop_settle);
  std::optional<ShareSummary> summary;
  // Taken before stop_server moves the server out, since the counters live on it.
  if (state.server) summary = summarize(state, *state.server->stats);
  if (auto server = std::exchange(state.server, std::nullopt))
    co_await server::stop_server(std::move(*server), app.timings.server_stop_wait);
  if (summary) log_line("share", stop_line(*summary));
  state.started_at.reset();
  state.shared_root.reset();
  // Overwritten with none when no server ran, dropping an earlier summary.
  state.last_stats = summary;
  co_return summary;
}

awaitable<std::optional<ShareSummary>> stop_share(AppHandle app) {
  auto outcome = co_await locked_stop(*app);
  // The lock was already released when locked_stop returned.
  co_await set_tray_tooltip(*app, std::string(kIdleTooltip));
  co_return outcome;
}

awaitable<void> stop_from_tray(AppHandle app) {
  auto outcome = co_await locked_stop(*app);
  co_await set_tray_tooltip(*app, std::string(kIdleTooltip));
  emit_share_stats(*app, kStoppedEvent, outcome);
}

awaitable<void> quit_after_stop(AppHandle app) {
  co_await locked_stop(*app);
  app->desktop->request_exit(0);
}

awaitable<void> run_expiry_timer(AppHandle app, std::shared_ptr<ShareLock> lock, std::uint64_t seconds,
                                 std::shared_ptr<OneShotEvent> abort) {
  using namespace asio::experimental::awaitable_operators;
  // E.g. an expiry_second of one second and seconds = 600 give ten minutes.
  auto const lifetime = app->timings.expiry_second * static_cast<Duration::rep>(seconds);
  // Index 1 means the abort fired before the sleep ended.
  auto slept = co_await (pause_for(lifetime) || abort->wait());
  if (slept.index() == 1) co_return;
  // Also racing the abort means a stop that holds the lock and sets the abort ends this wait.
  auto locked = co_await (lock->mutex.lock() || abort->wait());
  if (locked.index() == 1) co_return;
  auto guard = std::move(std::get<0>(locked));
  // An abort is set under the lock: seen now, or never again once the timer has left the state.
  if (abort->is_set()) co_return;
  auto& state = lock->state;
  // Clears the task only if it is still this timer's; a later timer has a different abort event
  // and stays.
  if (state.expiry_task && state.expiry_task->abort == abort) state.expiry_task.reset();
  auto outcome = co_await stop_sharing(*app, state);
  guard.unlock();
  co_await set_tray_tooltip(*app, std::string(kIdleTooltip));
  emit_share_stats(*app, kStoppedEvent, outcome);
}

ExpiryTask spawn_expiry_timer(AppHandle const& app, std::uint64_t seconds) {
  // The same event goes to the timer and into the returned ExpiryTask, which stop_sharing sets.
  auto abort = std::make_shared<OneShotEvent>(app->control);
  spawn_share_task(*app, "expiry timer", run_expiry_timer(app, app->state->share_state, seconds, abort));
  return ExpiryTask{std::move(abort)};
}

}  // namespace vt::share
