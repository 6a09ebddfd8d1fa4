/*
 * Keeps a credit deadline that bytes moved at the minimum rate push forward; wait_begins returns
 * the moment a wait falls behind, and wait_ends records whether it did.
 */
#include "server/connection_pace.hpp"

#include <algorithm>

namespace vt::server {

ConnectionClock::duration Pace::earned(std::size_t bytes) const {
  return std::chrono::duration_cast<ConnectionClock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rule_.min_rate)));
}

Pace::time_point Pace::wait_begins(time_point now, std::size_t moved) {
  // Time between waits is not charged, so the deadline shifts by it; the first wait gets the grace
  // instead.
  credit_until_ = started_ ? credit_until_ + (now - last_end_) : now + rule_.grace;
  started_ = true;
  if (moved > 0) credit_until_ = std::min(credit_until_ + earned(moved), now + rule_.credit);
  return behind_since_.value_or(credit_until_);
}

void Pace::wait_ends(time_point now, std::size_t bytes) {
  // Finishing past the deadline marks the connection behind from the moment its credit ran out.
  if (now <= credit_until_)
    behind_since_.reset();
  else if (!behind_since_)
    behind_since_ = credit_until_;
  credit_until_ = std::min(std::max(credit_until_, now) + earned(bytes), now + rule_.credit);
  last_end_ = now;
}

}  // namespace vt::server
