#include "server/connection/wait_deadline.hpp"

namespace vt::server {

struct WaitDeadline::Ring {
  explicit Ring(asio::ip::tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
  asio::ip::tcp::socket* socket;  // none once the deadline's owner is gone
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  bool armed = false;
};

WaitDeadline::~WaitDeadline() {
  if (!ring_) return;
  ring_->socket = nullptr;
  ring_->timer.cancel();
}

void WaitDeadline::begin(Clock::time_point at) {
  if (!ring_) ring_ = std::make_shared<Ring>(socket_);
  ring_->deadline = at;
  // A timer that rings before `at` waits again from there.
  if (!ring_->armed) arm(ring_);
}

void WaitDeadline::end() {
  if (ring_) ring_->deadline = Clock::time_point::max();
}

void WaitDeadline::arm(std::shared_ptr<Ring> const& ring) {
  ring->armed = true;
  ring->timer.expires_at(ring->deadline);
  ring->timer.async_wait([ring](boost::system::error_code ec) {
    ring->armed = false;
    if (ec || !ring->socket || ring->deadline == Clock::time_point::max()) return;
    if (Clock::now() < ring->deadline) return arm(ring);
    // The reading side ends, so that a read begun after this ring ends as well as the one waiting
    // now: the timer rings no more until the next wait begins.
    boost::system::error_code ignored;
    ring->socket->shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
    ring->socket->cancel(ignored);
  });
}

}  // namespace vt::server
