#include "server/connection_table.hpp"

#include <algorithm>

namespace vt::server {

std::size_t connections_for_descriptors(std::uint64_t descriptors) {
  constexpr std::uint64_t kFewest = 16;
  // A request may hold a few descriptors (its file, an archive's entries, an upload's pipe), but
  // few requests run at once next to many connections that wait.
  std::uint64_t const kept = std::max<std::uint64_t>(64, descriptors / 4);
  return static_cast<std::size_t>(descriptors > kept + kFewest ? descriptors - kept : kFewest);
}

bool ConnectionTable::admit(std::shared_ptr<Connection> const& c) {
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  if (capped(c->peer) && per_address_[c->peer] >= caps_.per_address) return false;
  if (count_ >= caps_.connections && !close_longest_waiting_locked()) return false;
  ++count_;
  if (capped(c->peer)) ++per_address_[c->peer];
  c->phase = Connection::Phase::waiting;
  c->in_line = waiting_.insert(waiting_.end(), c);
  activity_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool ConnectionTable::begin_request(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.phase != Connection::Phase::waiting) return false;
  busy_.splice(busy_.end(), waiting_, c.in_line);
  c.phase = Connection::Phase::busy;
  activity_.fetch_add(1, std::memory_order_relaxed);
  return !stopping_.load();
}

bool ConnectionTable::await_request(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.phase != Connection::Phase::busy || stopping_.load()) return false;
  c.phase = Connection::Phase::waiting;
  waiting_.splice(waiting_.end(), busy_, c.in_line);
  return true;
}

void ConnectionTable::remove(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.phase == Connection::Phase::waiting) waiting_.erase(c.in_line);
  if (c.phase == Connection::Phase::busy) busy_.erase(c.in_line);
  c.phase = Connection::Phase::closing;
  if (capped(c.peer)) {
    auto const it = per_address_.find(c.peer);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
  activity_.fetch_add(1, std::memory_order_relaxed);
  if (--count_ == 0 && stopping_.load()) drained_->set();
}

bool ConnectionTable::close_longest_waiting() {
  std::lock_guard lock(mutex_);
  return close_longest_waiting_locked();
}

// The connection leaves the line at once; its task sees the closed stream on its own executor
// and ends, which gives the descriptor and its buffer back.
bool ConnectionTable::close_longest_waiting_locked() {
  if (waiting_.empty()) return false;
  std::shared_ptr<Connection> c = std::move(waiting_.front());
  waiting_.pop_front();
  c->phase = Connection::Phase::closing;
  auto ex = c->stream.get_executor();
  asio::post(ex, [c = std::move(c)] { c->stream.close(); });
  return true;
}

void ConnectionTable::stop() {
  std::lock_guard lock(mutex_);
  stopping_.store(true);
  while (close_longest_waiting_locked()) {
  }
  if (count_ == 0) drained_->set();
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace vt::server
