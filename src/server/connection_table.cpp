#include "server/connection_table.hpp"

#include "server/query.hpp"
#include "server/zip_build.hpp"

#include <algorithm>

namespace vt::server {

namespace {

ConnectionClock::time_point moment(std::atomic<ConnectionClock::rep> const& at) {
  return ConnectionClock::time_point(ConnectionClock::duration(at.load()));
}

// What stays out of reach of those that may hold places as long as they like: an eighth, and
// at least `fewest`.
std::size_t kept_back(std::size_t total, std::size_t fewest) { return std::max(fewest, total / 8); }

// Requests may take all but what is kept back for connections without one, so that requests
// that hold their places as long as their clients like never fill the table.
std::size_t for_requests(std::size_t descriptors) {
  std::size_t const room = kept_back(descriptors, 2);
  return descriptors > room ? descriptors - room : 0;
}

bool starts_with_reserved(std::string_view path) { return path.starts_with("/_") || path.starts_with("/%5"); }

}  // namespace

RequestKind request_kind(std::string_view target, bool has_body) {
  std::string_view const raw = split_target(target).path;
  // Every reserved route begins with "/__" (or its escaped form); other paths need no decoding.
  if (!starts_with_reserved(raw)) return RequestKind::plain;
  std::string const path = percent_decode_lossy(raw);
  if (path == "/__thumb") return RequestKind::thumbnail;
  if (path == "/__zip") return RequestKind::archive;
  if ((path == "/__upload" || path == "/__upload-chunk") && has_body) return RequestKind::upload;
  return RequestKind::plain;
}

std::size_t descriptors_held(RequestKind kind) {
  switch (kind) {
    case RequestKind::plain: return 1;
    case RequestKind::thumbnail: return 1;
    // While it is built: the folder, the open levels of its walk, the archive and its folder,
    // and for each deflating thread a folder, a file and a spill file; then only the archive.
    case RequestKind::archive: return 4 + 3 * std::size_t{default_deflate_threads()};
    case RequestKind::upload: return 7;
  }
  return 1;
}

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
    : caps_(caps), for_requests_(for_requests(caps.descriptors)), drained_(std::move(drained)), lanes_([threads] {
        std::vector<std::unique_ptr<Lane>> lanes(std::max<std::size_t>(1, threads));
        for (auto& lane : lanes) lane = std::make_unique<Lane>();
        return lanes;
      }()) {}

bool ConnectionTable::admit(std::shared_ptr<Connection> const& c, std::size_t thread) {
  EveryLane lock(*this);
  ++offered_;
  if (stopping_.load()) return false;
  {
    std::lock_guard peers(peers_mutex_);
    if (capped(c->peer)) {
      auto const it = peers_.find(c->peer);
      if (it != peers_.end() && it->second.connections.size() >= caps_.per_address &&
          !close_longest_waiting_of(it->second))
        return false;
    }
  }
  if (descriptors_used() >= caps_.descriptors && !close_longest_waiting_locked()) return false;
  if (capped(c->peer)) {
    std::lock_guard peers(peers_mutex_);
    peers_[c->peer].connections.push_back(c.get());
  }
  count_.fetch_add(1);
  c->lane = thread % lanes_.size();
  c->phase = Connection::Phase::waiting;
  c->waiting_since = ConnectionClock::now();
  Lane& lane = lane_of(*c);
  c->in_line = lane.waiting.insert(lane.waiting.end(), c);
  lane.activity.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The request's place, when there is room without closing another: one atomic step, so that
// requests on other lanes that take theirs meanwhile are counted exactly.
bool ConnectionTable::take_room(std::size_t holds) {
  std::uint64_t const step = packed(1, holds);
  Requests const before = unpacked(requests_.fetch_add(step));
  // The first request always runs, however much it may hold.
  bool const fits = before.busy == 0 || before.busy + before.held + 1 + holds <= for_requests_;
  if (fits && count_.load() + before.held + holds <= caps_.descriptors) return true;
  requests_.fetch_sub(step);
  return false;
}

// Its place is taken: the connection moves to its lane's busy ones.
void ConnectionTable::start_request(Connection& c, std::size_t holds) {
  Lane& lane = lane_of(c);
  c.yields_from(Connection::never());
  c.holds = holds;
  lane.busy.splice(lane.busy.end(), lane.waiting, c.in_line);
  c.phase = Connection::Phase::busy;
  lane.activity.fetch_add(1, std::memory_order_relaxed);
}

ConnectionTable::Start ConnectionTable::begin_request(Connection& c, RequestKind kind) {
  std::size_t const holds = descriptors_held(kind);
  {
    std::lock_guard lock(lane_of(c).mutex);
    if (c.phase != Connection::Phase::waiting || stopping_.load()) return Start::end;
    if (take_room(holds)) {
      start_request(c, holds);
      return Start::go;
    }
  }
  return begin_request_making_room(c, holds);
}

ConnectionTable::Start ConnectionTable::begin_request_making_room(Connection& c, std::size_t holds) {
  EveryLane lock(*this);
  if (c.phase != Connection::Phase::waiting || stopping_.load()) return Start::end;
  for (Requests now = requests(); now.busy > 0 && now.busy + now.held + 1 + holds > for_requests_; now = requests())
    if (!close_longest_waiting_locked(Among::busy)) return Start::no_room;
  // What it holds takes descriptors that ones that wait give way for.
  std::size_t const used = descriptors_used() + holds;
  for (std::size_t over = used > caps_.descriptors ? used - caps_.descriptors : 0; over > 0; --over)
    if (!close_longest_waiting_locked(Among::any, &c)) break;
  requests_.fetch_add(packed(1, holds));
  start_request(c, holds);
  return Start::go;
}

bool ConnectionTable::await_request(Connection& c) {
  Lane& lane = lane_of(c);
  std::lock_guard lock(lane.mutex);
  if (c.phase != Connection::Phase::busy || stopping_.load()) return false;
  c.phase = Connection::Phase::waiting;
  c.waiting_since = ConnectionClock::now();
  requests_.fetch_sub(packed(1, std::exchange(c.holds, 0)));
  lane.waiting.splice(lane.waiting.end(), lane.busy, c.in_line);
  return true;
}

void ConnectionTable::remove(Connection& c) {
  Lane& lane = lane_of(c);
  std::lock_guard lock(lane.mutex);
  if (c.phase == Connection::Phase::waiting) lane.waiting.erase(c.in_line);
  if (c.phase == Connection::Phase::busy) {
    lane.busy.erase(c.in_line);
    requests_.fetch_sub(packed(1, std::exchange(c.holds, 0)));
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
  if (list.empty()) peers_.erase(it);
}

bool ConnectionTable::make_room() {
  EveryLane lock(*this);
  return close_longest_waiting_locked();
}

bool ConnectionTable::close_if_yielding(Connection& c) {
  EveryLane lock(*this);
  if (c.phase != Connection::Phase::busy || moment(c.yields_from_) > ConnectionClock::now()) return false;
  close_for_room(c);
  return true;
}

// Keeps, of the connections offered, the one that has waited longest for its client: a request
// since its pace let it give way (a moment in the future while it moves), a connection without
// one since it last had one. Under the lock of the lanes of all that are offered.
class ConnectionTable::Longest {
 public:
  explicit Longest(Connection const* besides) : since_(ConnectionClock::now()), besides_(besides) {}

  void offer(Connection* c) {
    if (c == besides_ || c->phase == Connection::Phase::closing) return;
    auto const from = c->phase == Connection::Phase::busy ? moment(c->yields_from_) : c->waiting_since;
    if (from <= since_ && (!longest_ || from < since_)) {
      since_ = from;
      longest_ = c;
    }
  }
  Connection* get() const { return longest_; }

 private:
  ConnectionClock::time_point since_;
  Connection const* const besides_;
  Connection* longest_ = nullptr;
};

// The one rule for who gives way. A connection without a request is first in its lane's line
// when it waited longest, so only the busy ones need a whole walk, which runs only when room
// ran out.
Connection* ConnectionTable::longest_waiting(Among among, Connection const* besides) const {
  Longest longest(besides);
  for (auto const& lane : lanes_) {
    for (auto const& c : lane->busy) longest.offer(c.get());
    if (among == Among::busy) continue;
    auto it = lane->waiting.begin();
    if (it != lane->waiting.end() && it->get() == besides) ++it;
    if (it != lane->waiting.end()) longest.offer(it->get());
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
// ends); its task sees the closed stream on its own executor and ends, which gives the
// descriptors and its buffer back. A busy one is only shut down: a job on the blocking pool may
// still use its descriptor, which must not be given to another file meanwhile.
void ConnectionTable::close_locked(Connection& c) {
  bool const busy = c.phase == Connection::Phase::busy;
  Lane& lane = lane_of(c);
  std::shared_ptr<Connection> held = *c.in_line;
  (busy ? lane.busy : lane.waiting).erase(c.in_line);
  c.phase = Connection::Phase::closing;
  // Its request's descriptors go back as soon as its task sees the shut-down stream; counted
  // until then, they would make one request close several others.
  if (busy) requests_.fetch_sub(packed(1, std::exchange(c.holds, 0)));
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
  EveryLane lock(*this);
  stopping_.store(true);
  for (auto const& lane : lanes_)
    while (!lane->waiting.empty()) close_locked(*lane->waiting.front());
  if (count_.load() == 0) drained_->set();
}

ConnectionTable::Counts ConnectionTable::counts() const {
  EveryLane lock(*this);
  Counts out{count_.load(), requests().busy, 0, 0, descriptors_used(), offered_, closed_for_room_};
  {
    std::lock_guard peers(peers_mutex_);
    out.peers = peers_.size();
  }
  auto const now = ConnectionClock::now();
  for (auto const& lane : lanes_)
    for (auto const& c : lane->busy) out.yielding += moment(c->yields_from_) <= now ? 1 : 0;
  return out;
}

std::size_t ConnectionTable::size() const { return count_.load(); }

std::uint64_t ConnectionTable::activity() const {
  std::uint64_t sum = 0;
  for (auto const& lane : lanes_) sum += lane->activity.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace vt::server
