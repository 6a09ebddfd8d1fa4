#include "server/connection_table.hpp"

#include <algorithm>

namespace vt::server {

namespace {

ConnectionClock::time_point moment(std::atomic<ConnectionClock::rep> const& at) {
  return ConnectionClock::time_point(ConnectionClock::duration(at.load()));
}

// An eighth of the descriptors, or a few at least, stays for connections without a request, so
// that requests that hold their places as long as their clients like never fill the table.
std::size_t for_requests(std::size_t descriptors) {
  std::size_t const room = std::max<std::size_t>(2, descriptors / 8);
  return descriptors > room ? descriptors - room : 0;
}

}  // namespace

std::size_t connections_for_descriptors(std::uint64_t descriptors) {
  constexpr std::uint64_t kFewest = 16;
  std::uint64_t const kept = std::max<std::uint64_t>(64, descriptors / 8);
  return static_cast<std::size_t>(descriptors > kept + kFewest ? descriptors - kept : kFewest);
}

ConnectionTable::ConnectionTable(ConnectionCaps caps, std::shared_ptr<OneShotEvent> drained)
    : caps_(caps), for_requests_(for_requests(caps.descriptors)), drained_(std::move(drained)) {}

bool ConnectionTable::admit(std::shared_ptr<Connection> const& c) {
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  if (capped(c->peer)) {
    auto const it = peers_.find(c->peer);
    if (it != peers_.end() && it->second.connections.size() >= caps_.per_address &&
        !close_longest_waiting_of(it->second))
      return false;
  }
  if (descriptors_used() >= caps_.descriptors && !close_longest_waiting_locked()) return false;
  if (capped(c->peer)) peers_[c->peer].connections.push_back(c.get());
  ++count_;
  c->phase = Connection::Phase::waiting;
  c->waiting_since = ConnectionClock::now();
  c->in_line = waiting_.insert(waiting_.end(), c);
  activity_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

ConnectionTable::Start ConnectionTable::begin_request(Connection& c, std::size_t holds) {
  std::lock_guard lock(mutex_);
  if (c.phase != Connection::Phase::waiting || stopping_.load()) return Start::end;
  // The first request always runs, however much it may hold.
  while (!busy_.empty() && busy_.size() + held_ + 1 + holds > for_requests_)
    if (!close_longest_waiting_busy_locked()) return Start::no_room;
  // What it holds takes descriptors that ones that wait give way for.
  std::size_t const used = descriptors_used() + holds;
  for (std::size_t over = used > caps_.descriptors ? used - caps_.descriptors : 0; over > 0; --over)
    if (!close_longest_waiting_locked(&c)) break;
  c.yields_from(Connection::never());
  c.holds = holds;
  held_ += holds;
  busy_.splice(busy_.end(), waiting_, c.in_line);
  c.phase = Connection::Phase::busy;
  activity_.fetch_add(1, std::memory_order_relaxed);
  return Start::go;
}

bool ConnectionTable::await_request(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.phase != Connection::Phase::busy || stopping_.load()) return false;
  c.phase = Connection::Phase::waiting;
  c.waiting_since = ConnectionClock::now();
  held_ -= std::exchange(c.holds, 0);
  waiting_.splice(waiting_.end(), busy_, c.in_line);
  return true;
}

void ConnectionTable::remove(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.phase == Connection::Phase::waiting) waiting_.erase(c.in_line);
  if (c.phase == Connection::Phase::busy) busy_.erase(c.in_line);
  c.phase = Connection::Phase::closing;
  held_ -= std::exchange(c.holds, 0);
  forget_peer(c);
  activity_.fetch_add(1, std::memory_order_relaxed);
  if (--count_ == 0 && stopping_.load()) drained_->set();
}

void ConnectionTable::forget_peer(Connection& c) {
  if (!capped(c.peer)) return;
  auto const it = peers_.find(c.peer);
  if (it == peers_.end()) return;
  auto& list = it->second.connections;
  if (auto const at = std::find(list.begin(), list.end(), &c); at != list.end()) {
    *at = list.back();
    list.pop_back();
  }
  if (list.empty()) peers_.erase(it);
}

bool ConnectionTable::close_longest_waiting() {
  std::lock_guard lock(mutex_);
  return close_longest_waiting_locked();
}

// The busy connection whose request has waited longest for its client, past the moment from
// which it may give way. A walk over the busy ones: this runs only when room ran out.
Connection* ConnectionTable::longest_waiting_busy(ConnectionClock::time_point now, Connection const* besides) const {
  Connection* longest = nullptr;
  auto since = now;
  for (auto const& c : busy_) {
    auto const from = moment(c->yields_from_);
    if (from <= since && c.get() != besides) {
      since = from;
      longest = c.get();
    }
  }
  return longest;
}

bool ConnectionTable::close_longest_waiting_locked(Connection const* besides) {
  auto const now = ConnectionClock::now();
  Connection* const busy = longest_waiting_busy(now, besides);
  Connection* waiting = waiting_.empty() ? nullptr : waiting_.front().get();
  if (waiting == besides) waiting = waiting_.size() > 1 ? std::next(waiting_.begin())->get() : nullptr;
  if (!busy && !waiting) return false;
  bool const busy_first = busy && (!waiting || moment(busy->yields_from_) < waiting->waiting_since);
  close_locked(busy_first ? *busy : *waiting);
  ++closed_for_room_;
  return true;
}

bool ConnectionTable::close_longest_waiting_busy_locked() {
  Connection* const busy = longest_waiting_busy(ConnectionClock::now(), nullptr);
  if (!busy) return false;
  close_locked(*busy);
  ++closed_for_room_;
  return true;
}

// At most the per-address cap to look at.
bool ConnectionTable::close_longest_waiting_of(Peer const& peer) {
  auto const now = ConnectionClock::now();
  Connection* longest = nullptr;
  ConnectionClock::time_point since;
  for (Connection* c : peer.connections) {
    if (c->phase == Connection::Phase::closing) continue;
    auto const from = c->phase == Connection::Phase::waiting ? c->waiting_since : moment(c->yields_from_);
    if (from > now) continue;
    if (!longest || from < since) {
      since = from;
      longest = c;
    }
  }
  if (!longest) return false;
  close_locked(*longest);
  ++closed_for_room_;
  return true;
}

// The connection leaves the table's lines at once (its descriptors still count until its task
// ends); its task sees the closed stream on its own executor and ends, which gives the
// descriptors and its buffer back. A busy one is only shut down: a job on the blocking pool may
// still use its descriptor, which must not be given to another file meanwhile.
void ConnectionTable::close_locked(Connection& c) {
  bool const busy = c.phase == Connection::Phase::busy;
  std::shared_ptr<Connection> held = *c.in_line;
  (busy ? busy_ : waiting_).erase(c.in_line);
  c.phase = Connection::Phase::closing;
  // Its request's descriptors go back as soon as its task sees the shut-down stream; counted
  // until then, they would make one request close several others.
  held_ -= std::exchange(c.holds, 0);
  auto ex = held->stream.get_executor();
  asio::post(ex, [c = std::move(held), busy] {
    boost::system::error_code ignored;
    if (busy)
      c->stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    else
      c->stream.close();
  });
}

void ConnectionTable::stop() {
  std::lock_guard lock(mutex_);
  stopping_.store(true);
  while (!waiting_.empty()) close_locked(*waiting_.front());
  if (count_ == 0) drained_->set();
}

ConnectionTable::Counts ConnectionTable::counts() const {
  std::lock_guard lock(mutex_);
  Counts out{count_, busy_.size(), 0, peers_.size(), closed_for_room_};
  auto const now = ConnectionClock::now();
  for (auto const& c : busy_) out.yielding += moment(c->yields_from_) <= now ? 1 : 0;
  return out;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace vt::server
