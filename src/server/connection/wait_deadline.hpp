#pragma once
// The deadline of a connection's wait for its next request. A timer armed and cancelled around
// every wait costs each request a trip through the timer queue and, on a thread that times no
// other connection, a system call to reset the thread's timer and another to look for the
// cancelled timer's completion. This one is armed once: moving the deadline only stores it, and
// when the timer rings before the deadline it waits again for the rest.
#include "core/asio.hpp"

#include <chrono>
#include <memory>

namespace vt::server {

// Not thread-safe: used on the socket's executor only (as the timer's handler runs there too).
class WaitDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WaitDeadline(asio::ip::tcp::socket& socket) : socket_(socket) {}
  ~WaitDeadline();
  WaitDeadline(WaitDeadline const&) = delete;
  WaitDeadline& operator=(WaitDeadline const&) = delete;

  // From `at` on, unless end() came first, the socket's reading side is shut down and its pending
  // operations are cancelled: the wait and every read after it end. The first wait of a
  // connection allocates the timer.
  void begin(Clock::time_point at);
  // The wait is over: the deadline no longer applies. Costs no call to the timer.
  void end();

 private:
  struct Ring;
  static void arm(std::shared_ptr<Ring> const& ring);

  asio::ip::tcp::socket& socket_;
  // Shared with the timer's pending handler, which may run after this object is gone.
  std::shared_ptr<Ring> ring_;
};

}  // namespace vt::server
