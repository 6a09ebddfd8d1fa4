#include "server/connection/connection_table.hpp"

#include <algorithm>
#include <iterator>

namespace vt::server {

namespace {

// What stays out of reach of those that may hold places as long as they like: an eighth, and
// at least `fewest`.
std::size_t kept_back(std::size_t total, std::size_t fewest) { return std::max(fewest, total / 8); }

// Requests may take all but what is kept back for connections without one, so that requests
// that hold their places as long as their clients like never fill the table.
std::size_t for_requests(std::size_t descriptors) {
  std::size_t const room = kept_back(descriptors, 2);
  return descriptors > room ? descriptors - room : 0;
}

// Uploads and archives may take three quarters of what requests may hold.
std::size_t for_bulk(std::size_t for_requests) { return for_requests - for_requests / 4; }

}  // namespace

std::size_t connections_for_descriptors(std::uint64_t descriptors) {
  constexpr std::uint64_t kFewest = 16;
  std::uint64_t const kept = kept_back(static_cast<std::size_t>(descriptors), 64);
  return static_cast<std::size_t>(descriptors > kept + kFewest ? descriptors - kept : kFewest);
}

// Every lane's lock, taken in the lanes' order so that two holders never wait for each other.
class ConnectionTable::EveryLane {
 public:
  explicit EveryLane(ConnectionTable const& table) : lanes_(table.lanes_) {
    for (auto const& lane : lanes_) lane->mutex.lock();
  }
  ~EveryLane() {
    for (auto it = lanes_.rbegin(); it != lanes_.rend(); ++it) (*it)->mutex.unlock();
  }
  EveryLane(EveryLane const&) = delete;
  EveryLane& operator=(EveryLane const&) = delete;

 private:
  std::vector<std::unique_ptr<Lane>> const& lanes_;
};

ConnectionTable::ConnectionTable(ConnectionCaps caps, std::shared_ptr<OneShotEvent> drained, std::size_t threads)
    : caps_(caps),
      for_requests_(for_requests(caps.descriptors)),
      for_bulk_(for_bulk(for_requests_)),
      drained_(std::move(drained)), lanes_([threads] {
        std::vector<std::unique_ptr<Lane>> lanes(std::max<std::size_t>(1, threads));
        for (auto& lane : lanes) lane = std::make_unique<Lane>();
        return lanes;
      }()) {}

bool ConnectionTable::reserve(asio::ip::address const& peer) {
  EveryLane lock(*this);
  ++offered_;
  if (stopping_.load()) return false;
  if (capped(peer)) {
    std::lock_guard peers(peers_mutex_);
    auto const it = peers_.find(peer);
    if (it != peers_.end() && it->second.connections.size() + it->second.arriving >= caps_.per_address &&
        !close_longest_waiting_of(it->second))
      return false;
  }
  if (descriptors_used() >= caps_.descriptors && !close_longest_waiting_locked()) return false;
  if (capped(peer)) {
    std::lock_guard peers(peers_mutex_);
    ++peers_[peer].arriving;
  }
  count_.fetch_add(1);
  return true;
}

// Only its lane's lock: stop() takes every lane's, so either it finds the connection waiting
// and closes it, or the connection finds it stopping.
bool ConnectionTable::enter(std::shared_ptr<Connection> const& c, std::size_t thread,
                            ConnectionClock::time_point accepted) {
  c->lane = thread % lanes_.size();
  Lane& lane = lane_of(*c);
  std::lock_guard lock(lane.mutex);
  bool const stopped = stopping_.load();
  if (capped(c->peer)) {
    std::lock_guard peers(peers_mutex_);
    auto const it = peers_.find(c->peer);  // there: the place kept counts in it
    --it->second.arriving;
    if (!stopped) it->second.connections.push_back(c.get());
    if (it->second.connections.empty() && it->second.arriving == 0) peers_.erase(it);
  }
  if (stopped) {
    c->phase = Connection::Phase::closing;
    if (count_.fetch_sub(1) == 1) drained_->set();
    return false;
  }
  c->phase = Connection::Phase::waiting;
  c->waiting_since = accepted;
  // The line stays in the order of waiting: a thread that was behind walks back past the few
  // that began to wait while this one was on its way.
  auto at = lane.waiting.end();
  while (at != lane.waiting.begin() && (*std::prev(at))->waiting_since > accepted) --at;
  c->in_line = lane.waiting.insert(at, c);
  lane.activity.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Room for `requests` more requests (0 or 1) that hold `holds` more descriptors, when there is
// room without closing another: one atomic step, so that requests on other lanes that take theirs
// meanwhile are counted exactly.
bool ConnectionTable::take_room(std::size_t requests, std::size_t holds, bool bulk) {
  if (bulk && !take_bulk_room(requests + holds)) return false;
  std::uint64_t const step = packed(requests, holds);
  Requests const before = unpacked(requests_.fetch_add(step));
  // A request alone always runs, however much it may hold.
  bool const fits = before.busy + requests == 1 || before.busy + before.held + requests + holds <= for_requests_;
  if (fits && count_.load() + before.held + holds <= caps_.descriptors) return true;
  requests_.fetch_sub(step);
  if (bulk) bulk_.fetch_sub(requests + holds);
  return false;
}

// The first upload or archive always runs, as the first request does.
bool ConnectionTable::take_bulk_room(std::size_t descriptors) {
  std::size_t const before = bulk_.fetch_add(descriptors);
  if (before == 0 || before + descriptors <= for_bulk_) return true;
  bulk_.fetch_sub(descriptors);
  return false;
}

// What the connection's request holds goes back. Under its lane's lock, or every lane's.
void ConnectionTable::give_back(Connection& c) {
  std::size_t const holds = std::exchange(c.holds, 0);
  requests_.fetch_sub(packed(1, holds));
  if (std::exchange(c.bulk, false)) bulk_.fetch_sub(1 + holds);
}

// Its place is taken: the connection moves to its lane's busy ones.
void ConnectionTable::start_request(Connection& c, Holding holding) {
  Lane& lane = lane_of(c);
  c.yields_from(Connection::never());
  c.holds = holding.descriptors;
  c.bulk = holding.kind == Holding::Kind::bulk;
  lane.busy.splice(lane.busy.end(), lane.waiting, c.in_line);
  c.phase = Connection::Phase::busy;
  lane.activity.fetch_add(1, std::memory_order_relaxed);
}

ConnectionTable::Start ConnectionTable::begin_request(Connection& c, Holding holding) {
  {
    std::lock_guard lock(lane_of(c).mutex);
    if (c.phase != Connection::Phase::waiting || stopping_.load()) return Start::end;
    if (take_room(1, holding.descriptors, holding.kind == Holding::Kind::bulk)) {
      start_request(c, holding);
      return Start::go;
    }
  }
  return begin_request_making_room(c, holding);
}

ConnectionTable::Start ConnectionTable::begin_request_making_room(Connection& c, Holding holding) {
  EveryLane lock(*this);
  if (c.phase != Connection::Phase::waiting || stopping_.load()) return Start::end;
  std::size_t const holds = holding.descriptors;
  bool const bulk = holding.kind == Holding::Kind::bulk;
  // Uploads and archives make room only among themselves: reads keep what is theirs.
  for (std::size_t now = bulk_.load(); bulk && now > 0 && now + 1 + holds > for_bulk_; now = bulk_.load())
    if (!close_longest_waiting_locked(Among::bulk)) return Start::no_room;
  for (Requests now = requests(); now.busy > 0 && now.busy + now.held + 1 + holds > for_requests_; now = requests())
    if (!close_longest_waiting_locked(Among::busy)) return Start::no_room;
  // What it holds takes descriptors that ones that wait give way for.
  std::size_t const used = descriptors_used() + holds;
  for (std::size_t over = used > caps_.descriptors ? used - caps_.descriptors : 0; over > 0; --over)
    if (!close_longest_waiting_locked(Among::any, &c)) break;
  requests_.fetch_add(packed(1, holds));
  if (bulk) bulk_.fetch_add(1 + holds);
  start_request(c, holding);
  return Start::go;
}

bool ConnectionTable::hold(Connection& c, std::size_t descriptors) {
  std::lock_guard lock(lane_of(c).mutex);
  if (c.phase != Connection::Phase::busy) return descriptors <= c.holds;  // closed: holds nothing more
  if (descriptors > c.holds && !take_room(0, descriptors - c.holds, c.bulk)) return false;
  if (descriptors < c.holds) {
    std::size_t const less = c.holds - descriptors;
    requests_.fetch_sub(packed(0, less));
    if (c.bulk) bulk_.fetch_sub(less);
  }
  c.holds = descriptors;
  return true;
}

bool ConnectionTable::await_request(Connection& c) {
  Lane& lane = lane_of(c);
  std::lock_guard lock(lane.mutex);
  if (c.phase != Connection::Phase::busy || stopping_.load()) return false;
  c.phase = Connection::Phase::waiting;
  c.waiting_since = ConnectionClock::now();
  give_back(c);
  lane.waiting.splice(lane.waiting.end(), lane.busy, c.in_line);
  return true;
}

void ConnectionTable::remove(Connection& c) {
  Lane& lane = lane_of(c);
  std::lock_guard lock(lane.mutex);
  if (c.phase == Connection::Phase::waiting) lane.waiting.erase(c.in_line);
  if (c.phase == Connection::Phase::busy) {
    lane.busy.erase(c.in_line);
    give_back(c);
  }
  c.phase = Connection::Phase::closing;
  forget_peer(c);
  lane.activity.fetch_add(1, std::memory_order_relaxed);
  // stop() holds this lane's lock too: one of the two sees the last connection go.
  if (count_.fetch_sub(1) == 1 && stopping_.load()) drained_->set();
}

void ConnectionTable::forget_peer(Connection& c) {
  if (!capped(c.peer)) return;
  std::lock_guard peers(peers_mutex_);
  auto const it = peers_.find(c.peer);
  if (it == peers_.end()) return;
  auto& list = it->second.connections;
  if (auto const at = std::find(list.begin(), list.end(), &c); at != list.end()) {
    *at = list.back();
    list.pop_back();
  }
  if (list.empty() && it->second.arriving == 0) peers_.erase(it);
}

bool ConnectionTable::make_room() {
  EveryLane lock(*this);
  return close_longest_waiting_locked();
}

std::shared_ptr<OneShotEvent> ConnectionTable::make_room_for(Connection& c, std::size_t bytes) {
  EveryLane lock(*this);
  if (c.phase != Connection::Phase::waiting || stopping_.load()) return nullptr;
  // Each lane's line is in the order the connections began to wait: a merge of their heads walks
  // them all longest-waiting first. A walk happens only when memory ran short.
  std::vector<std::list<std::shared_ptr<Connection>>::iterator> heads;
  heads.reserve(lanes_.size());
  for (auto const& lane : lanes_) heads.push_back(lane->waiting.begin());
  std::vector<Connection*> giving_way;
  auto const now = ConnectionClock::now();
  for (std::size_t covered = 0; covered < bytes;) {
    std::size_t next = lanes_.size();
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      if (heads[i] == lanes_[i]->waiting.end() || (*heads[i])->waiting_since >= c.waiting_since) continue;
      if (next == lanes_.size() || (*heads[i])->waiting_since < (*heads[next])->waiting_since) next = i;
    }
    if (next == lanes_.size()) return nullptr;
    Connection& longest = **heads[next]++;
    // One whose task has not yet looked for its request, or did within the grace a client has to
    // begin, has had no fair turn to send it.
    if (longest.yields_from() > now) continue;
    covered += longest.memory_held.load(std::memory_order_relaxed);
    giving_way.push_back(&longest);
  }
  auto room = std::make_shared<OneShotEvent>(c.stream.get_executor());
  auto const made = std::make_shared<ShutdownTrigger>(room);
  for (Connection* g : giving_way) {
    g->room_made_ = made;
    close_for_room(*g);
  }
  return room;
}

bool ConnectionTable::close_if_yielding(Connection& c) {
  EveryLane lock(*this);
  if (c.phase != Connection::Phase::busy || c.yields_from() > ConnectionClock::now()) return false;
  close_for_room(c);
  return true;
}

// Keeps, of the connections offered, the one that has waited longest for its client: a request
// since its pace let it give way (a moment in the future while it moves), a connection without
// one since it last had one, once its task found no whole request. Under the lock of the lanes
// of all that are offered.
class ConnectionTable::Longest {
 public:
  explicit Longest(Connection const* besides) : now_(ConnectionClock::now()), since_(now_), besides_(besides) {}

  bool may_give_way(Connection const& c) const {
    return &c != besides_ && c.phase != Connection::Phase::closing && c.yields_from() <= now_;
  }
  void offer(Connection* c) {
    if (!may_give_way(*c)) return;
    auto const from = c->phase == Connection::Phase::busy ? c->yields_from() : c->waiting_since;
    if (from <= since_ && (!longest_ || from < since_)) {
      since_ = from;
      longest_ = c;
    }
  }
  Connection* get() const { return longest_; }

 private:
  ConnectionClock::time_point const now_;
  ConnectionClock::time_point since_;
  Connection const* const besides_;
  Connection* longest_ = nullptr;
};

// The one rule for who gives way. A connection without a request is first in its lane's line
// when it waited longest; only those its task has not yet looked at, or looked at within the grace a
// client has to begin (the newest, as a rule), are passed over before it. The busy ones need a whole walk, which runs only when room ran out.
Connection* ConnectionTable::longest_waiting(Among among, Connection const* besides) const {
  Longest longest(besides);
  for (auto const& lane : lanes_) {
    for (auto const& c : lane->busy)
      if (among != Among::bulk || c->bulk) longest.offer(c.get());
    if (among != Among::any) continue;
    auto const first = std::find_if(lane->waiting.begin(), lane->waiting.end(),
                                    [&](auto const& c) { return longest.may_give_way(*c); });
    if (first != lane->waiting.end()) longest.offer(first->get());
  }
  return longest.get();
}

bool ConnectionTable::close_longest_waiting_locked(Among among, Connection const* besides) {
  Connection* const longest = longest_waiting(among, besides);
  if (longest) close_for_room(*longest);
  return longest != nullptr;
}

// At most the per-address cap to look at.
bool ConnectionTable::close_longest_waiting_of(Peer const& peer) {
  Longest longest(nullptr);
  for (Connection* c : peer.connections) longest.offer(c);
  if (longest.get()) close_for_room(*longest.get());
  return longest.get() != nullptr;
}

void ConnectionTable::close_for_room(Connection& c) {
  close_locked(c);
  ++closed_for_room_;
}

// The connection leaves the table's lines at once (its socket still counts until its task
// ends); its task sees the shut-down stream on its own executor and ends, which gives the
// descriptors and its buffer back. Nothing is closed here: a job on the blocking pool may still
// use a busy one's descriptor, which must not be given to another file meanwhile. One without a
// request loses only its reading side: its reads return what had arrived, then the end, so a
// request that came whole as it was chosen is still answered (503) and never reset unread.
void ConnectionTable::close_locked(Connection& c) {
  bool const busy = c.phase == Connection::Phase::busy;
  Lane& lane = lane_of(c);
  std::shared_ptr<Connection> held = *c.in_line;
  (busy ? lane.busy : lane.waiting).erase(c.in_line);
  c.phase = Connection::Phase::closing;
  // Its request's descriptors go back as soon as its task sees the shut-down stream; counted
  // until then, they would make one request close several others.
  if (busy) give_back(c);
  auto ex = held->stream.get_executor();
  asio::post(ex, [c = std::move(held), busy] {
    boost::system::error_code ignored;
    using tcp = asio::ip::tcp;
    c->stream.socket().shutdown(busy ? tcp::socket::shutdown_both : tcp::socket::shutdown_receive, ignored);
  });
}

void ConnectionTable::stop() {
  EveryLane lock(*this);
  stopping_.store(true);
  for (auto const& lane : lanes_)
    while (!lane->waiting.empty()) close_locked(*lane->waiting.front());
  if (count_.load() == 0) drained_->set();
}

ConnectionTable::Counts ConnectionTable::counts() const {
  EveryLane lock(*this);
  Counts out{count_.load(), requests().busy, 0, 0, 0, descriptors_used(), bulk_.load(), offered_, closed_for_room_};
  {
    std::lock_guard peers(peers_mutex_);
    out.peers = peers_.size();
  }
  auto const now = ConnectionClock::now();
  for (auto const& lane : lanes_) {
    for (auto const& c : lane->busy) out.yielding += c->yields_from() <= now ? 1 : 0;
    for (auto const& c : lane->waiting) out.idle += c->yields_from() <= now ? 1 : 0;
  }
  return out;
}

std::size_t ConnectionTable::size() const { return count_.load(); }

std::uint64_t ConnectionTable::activity() const {
  std::uint64_t sum = 0;
  for (auto const& lane : lanes_) sum += lane->activity.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace vt::server
