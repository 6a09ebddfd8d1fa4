/*
 * Races the event against a timer; whichever ends first cancels the other, and the answer rereads
 * the flag.
 */
#include "core/one_shot_event.hpp"

namespace vt {

awaitable<bool> OneShotEvent::wait_for(std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if (is_set()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await (wait() || timer.async_wait(asio::as_tuple(use_awaitable)));
  co_return is_set();
}

}  // namespace vt
