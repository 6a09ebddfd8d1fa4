/*
 * Runs a coroutine watchdog over one helper process. It wakes on a fixed time grid or when the
 * stop event fires. On stop it kills the process and polls until the process is gone. On a tick
 * where the process has ended, it raises the shared exited flag and returns.
 */
#include "tunnel/watchdog.hpp"

namespace vt::tunnel {

using namespace std::chrono_literals;

awaitable<void> terminate_and_reap(platform::ChildProcess& process) {
  (void)process.kill();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // A killed process is a zombie within microseconds; the poll keeps every thread free meanwhile.
  for (;;) {
    // An empty result, meaning the state could not be queried, ends the wait just as an ended
    // process does.
    auto ended = process.has_ended();
    if (!ended || *ended) co_return;
    pause.expires_after(2ms);
    co_await pause.async_wait(asio::as_tuple(use_awaitable));
  }
}

awaitable<void> helper_watchdog(platform::ChildProcess process, std::shared_ptr<std::atomic<bool>> exited,
                                std::shared_ptr<OneShotEvent> stop, std::chrono::steady_clock::duration period) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // Starting the grid at now makes the first tick fire at once.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    tick.expires_at(next);
    // The branch is chosen with is_set rather than by which operation finished, so a stop that
    // lands together with a tick still leads to the kill.
    co_await (stop->wait() || tick.async_wait(asio::as_tuple(use_awaitable)));
    if (stop->is_set()) {
      co_await terminate_and_reap(process);
      co_return;
    }
    // Advancing from the previous deadline rather than from now keeps ticks on the grid. A late
    // tick sets a deadline already passed, so it fires at once.
    next += period;
    auto ended = process.has_ended();
    if (!ended || *ended) {
      // The flag is raised only for a helper that ended on its own; the stop path returns without
      // touching it.
      exited->exchange(true);
      co_return;
    }
  }
}

}  // namespace vt::tunnel
