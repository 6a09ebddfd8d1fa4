/*
 * Turns a request's waits for its client into the moment it may give way. A wait pushes the credit
 * deadline on by the server's own time since the last wait, and a wait's end adds what its bytes
 * earned. wait_goes_on ends and begins a wait at one moment, and next_look says when to check
 * again.
 */
#include "server/connection/connection_pace.hpp"

#include <algorithm>

namespace vt::server {

namespace {

// Looks closer together than this gain nothing a client could notice; they only cost wake-ups.
constexpr int kShortestLook = 8;  // a fraction of the grace

}  // namespace

// Seconds are bytes divided by min_rate: 2048 bytes at 1024 a second earn 2 s.
ConnectionClock::duration Pace::earned(std::size_t bytes) const {
  return std::chrono::duration_cast<ConnectionClock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rule_.min_rate)));
}

Pace::time_point Pace::wait_begins(time_point now) {
  // The first wait gets the grace. Later ones shift the deadline by the gap since the last end,
  // which is the server's time.
  credit_until_ = started_ ? credit_until_ + (now - last_end_) : now + rule_.grace;
  started_ = true;
  return behind_since_.value_or(credit_until_);
}

void Pace::wait_ends(time_point now, std::size_t bytes) {
  if (now <= credit_until_)
    behind_since_.reset();
  else if (!behind_since_)
    behind_since_ = credit_until_;
  // Late bytes earn from now, not from the spent deadline, and the total never reaches past now
  // plus credit.
  credit_until_ = std::min(std::max(credit_until_, now) + earned(bytes), now + rule_.credit);
  last_end_ = now;
}

Pace::time_point Pace::wait_goes_on(time_point now, std::size_t bytes) {
  wait_ends(now, bytes);
  return wait_begins(now);
}

Pace::time_point Pace::next_look(time_point now) const {
  if (behind_since_ || credit_until_ <= now) return time_point::max();
  auto const half = (credit_until_ - now) / 2;
  // Credit 10 s away gives a look in 5 s, never sooner than grace/8 (125 ms by default) and never
  // past the deadline.
  return std::min(credit_until_, now + std::max<ConnectionClock::duration>(half, rule_.grace / kShortestLook));
}

}  // namespace vt::server
