#pragma once
// The connections of one server and who gives way when they run short. A connection that holds
// a descriptor and memory and gives nothing back may be closed to make room when the table is
// full, descriptors run out or the buffer budget is spent, once it has waited for its client:
// - one without a complete request (a new one, an idle keep-alive, a header still arriving),
//   from the moment its task looked for the request and found it missing or unfinished (an
//   idle keep-alive from the moment it looks: its look is the read that waits), a new one only
//   once the grace a client has to begin sending is over too. A connection just accepted, or
//   one whose task has not yet looked, never gives way: its client has had no turn to send.
// - one whose request's body or reply moves below the pacing rate (see Pace), from the moment
//   its credit ran out, and before all others one whose request waits for its client while it
//   holds nothing it needs (a chunk waiting for the one before it).
// The one of those that has waited longest goes first. A request in progress that moves (a
// download, an upload whose bytes keep coming) is never closed for that. A connection without a
// request gives way by losing only its reading side: a request that had arrived whole by then is
// still read and told to come back (503), so no request that reached the server goes unanswered.
// Descriptors are counted as a socket per connection and what a request in progress holds (its
// file, folders, pipes: what its route says, changed by the request as it goes), and requests may
// take only so many that new connections always find room: a visitor is answered, if need be with
// "busy, try again", never locked out. Uploads and archives together may take only three quarters
// of what requests may hold, so that however many of them move, reads (files, listings, pages,
// thumbnails) find room; more of them are told to come back.
// Peers other than loopback may hold only so many connections each, and at that cap their own
// longest-waiting one gives way to their new one; loopback is the tunnel helper, which carries
// every public visitor, and is never capped that way.
// The table is kept in lanes, one per thread that runs connections, each behind its own lock: a
// request begins and ends under its own lane's lock alone, which no other thread takes but to
// make room, so requests on different threads never wait for each other. What concerns the whole
// table (admitting, making room, stopping, figures) takes every lane's lock, in order.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"

#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vt::server {

using ConnectionClock = std::chrono::steady_clock;

// One accepted connection. The stream is used only on the connection's own executor; the rest
// is the table's, under its lane's lock, but for the moment from which a request may give way, which
// the connection's task sets.
struct Connection {
  Connection(asio::ip::tcp::socket socket, asio::ip::address peer) : stream(std::move(socket)), peer(peer) {}
  boost::beast::tcp_stream stream;
  asio::ip::address const peer;

  // From `at` on the connection waits only for its client and may be closed to make room: for a
  // request in progress, set by its pace; for a connection without one, by its task once it
  // found no whole request to read (a grace later). never() takes that back. Only for the connection's own task.
  void yields_from(ConnectionClock::time_point at) { yields_from_.store(at.time_since_epoch().count()); }
  ConnectionClock::time_point yields_from() const {
    return ConnectionClock::time_point(ConnectionClock::duration(yields_from_.load()));
  }
  static ConnectionClock::time_point never() { return ConnectionClock::time_point::max(); }
  // A moment before every real one, in the order of `since`: a request that waits for its client
  // and holds nothing it needs gives way before any other, the one that waited longest first.
  static ConnectionClock::time_point first_in_line(ConnectionClock::time_point since) {
    return ConnectionClock::time_point::min() + since.time_since_epoch();
  }

  // The buffer budget's bytes the connection's task holds now, kept up to date by that task, so
  // that room for memory closes as few connections as cover the need.
  std::atomic<std::size_t> memory_held{0};

 private:
  friend class ConnectionTable;
  enum class Phase { waiting, busy, closing } phase = Phase::waiting;
  // Its node in the table: among the waiting ones, or among the busy ones. A request moves the
  // node from one list to the other, so no request allocates here.
  std::list<std::shared_ptr<Connection>>::iterator in_line;
  std::size_t lane = 0;
  ConnectionClock::time_point waiting_since;
  std::size_t holds = 0;  // descriptors its request may hold besides the socket
  bool bulk = false;      // its request is an upload or an archive
  std::atomic<ConnectionClock::rep> yields_from_{never().time_since_epoch().count()};
  // Set when it was closed to make room for another's memory: let go with the connection, after
  // its task ended and gave its buffers back, which tells the other its room is there.
  std::shared_ptr<void> room_made_;
};

// What a request holds besides its socket when it begins, as its route says (see route_holding).
struct Holding {
  enum class Kind {
    read,  // a file, a listing, a page, a thumbnail, a refusal
    bulk,  // an upload or an archive: one that may take long and hold much
  };
  Kind kind = Kind::read;
  std::size_t descriptors = 1;
};

struct ConnectionCaps {
  // Descriptors the connections may take: a socket each, and those of their requests.
  std::size_t descriptors = 0;
  std::size_t per_address = 0;
};

// The descriptors of a process with `descriptors` open files that its connections may take: the
// rest is kept for the program itself (its logs, helpers, the thumbnail and blocking pools).
std::size_t connections_for_descriptors(std::uint64_t descriptors);

// Thread-safe: every member may be called from any thread.
class ConnectionTable {
 public:
  // `threads`: how many threads run the connections (a lane each).
  ConnectionTable(ConnectionCaps caps, std::shared_ptr<OneShotEvent> drained, std::size_t threads = 1);

  // Takes a new connection in, waiting for its first request, in the lane of the thread that runs
  // it (any number: taken modulo the lanes): reserve(), then enter().
  bool admit(std::shared_ptr<Connection> const& c, std::size_t thread = 0) {
    return reserve(c->peer) && enter(c, thread, ConnectionClock::now());
  }
  // Keeps a place for a connection from `peer` that is being accepted, so that accepting never runs
  // ahead of the table. When the table is full, or the peer holds its share, the longest-waiting
  // connection (that peer's) is closed for it; false (nothing changed) when the server stops or
  // none can give way: the caller tells the client to come back. The kept place counts as a
  // connection that has had no turn to send.
  bool reserve(asio::ip::address const& peer);
  // The connection a place was kept for takes it, on its own thread, so that what the table
  // allocates for it comes from that thread's heap. It has waited since `accepted` (when its place
  // was kept), and takes its place in line by that, before those that began to wait since. False
  // when the server stopped meanwhile: the place is given back and the connection must end
  // without a task.
  bool enter(std::shared_ptr<Connection> const& c, std::size_t thread, ConnectionClock::time_point accepted);

  enum class Start {
    go,       // the connection is busy until await_request
    no_room,  // every place for a request is taken by requests that move: answer "busy" and end
    end,      // it was closed to make room meanwhile, or the server stops: the connection must end
  };
  // A complete request header arrived for a request that holds `holding`. A request that finds
  // no room takes that of one that waits for its client; an upload or an archive only that of
  // another one.
  Start begin_request(Connection& c, Holding holding);
  // The request in progress holds `descriptors` besides its socket from now on. Lowering always
  // succeeds; raising fails (nothing changed) when it finds no room, and closes nobody for it.
  bool hold(Connection& c, std::size_t descriptors);
  // The reply is sent; the connection waits for its next request, last in line. False when the
  // server stops: the connection must end.
  bool await_request(Connection& c);
  // The connection's task has ended.
  void remove(Connection& c);
  // Closes the connection that has waited longest for its client, for descriptors or memory that
  // ran out; false when none has (every one moves, or has had no turn to send yet).
  bool make_room();
  // The buffer budget cannot spare `bytes` for `c`, which has not sent a complete request: the
  // connections without one that waited longer than `c` (and had their turn to send it) are
  // closed, longest-waiting first, until the memory they hold covers `bytes`. Returns an event,
  // on `c`'s executor, set once each of them has ended and given its memory back. None, and none closed, when all of them together
  // hold less: then `c` is next in line and should give way itself.
  std::shared_ptr<OneShotEvent> make_room_for(Connection& c, std::size_t bytes);
  // Closes `c` as one closed to make room when its request in progress now waits only for a
  // client below the pacing rate (see Connection::yields_from), so that what the request holds
  // goes to another; false, and nothing changed, otherwise.
  bool close_if_yielding(Connection& c);
  // The request is answered and the connection only closes: it may give way from now on.
  // One that already may give way keeps its place in line.
  static void closing(Connection& c) { c.yields_from(std::min(c.yields_from(), ConnectionClock::now())); }
  // Stops taking requests: waiting connections close now, busy ones after their reply. The
  // drained event is set once none is left.
  void stop();

  bool stopping() const { return stopping_.load(); }
  // Counts connections taken in and ended and requests begun: what shows that load comes and goes.
  std::uint64_t activity() const;

  struct Counts {
    std::size_t connections = 0;
    std::size_t busy = 0;      // with a request in progress
    std::size_t yielding = 0;  // of those, the ones that wait for their client and may give way
    std::size_t idle = 0;      // without a request, whose task looked for one: they may give way
    std::size_t peers = 0;     // capped addresses with a connection
    std::size_t descriptors = 0;  // counted: a socket each and what their requests hold
    std::size_t bulk = 0;         // of those, what uploads and archives hold, their sockets too
    std::uint64_t offered = 0;          // connections ever offered to admit, taken in or not
    std::uint64_t closed_for_room = 0;  // ever
  };
  // A walk over every connection: for tests and figures, not for every request.
  Counts counts() const;
  std::size_t size() const;

 private:
  struct Peer {
    std::vector<Connection*> connections;  // at most the cap, with those arriving
    std::size_t arriving = 0;              // places kept for it, not yet entered
  };
  // On a cache line of its own: lanes are written by different threads all the time.
  struct alignas(64) Lane {
    std::mutex mutex;
    std::atomic<std::uint64_t> activity{0};  // written under the lane's lock
    std::list<std::shared_ptr<Connection>> waiting;  // longest-waiting first
    std::list<std::shared_ptr<Connection>> busy;     // a request in progress, in no order
  };
  class EveryLane;  // holds every lane's lock
  class Longest;    // the one that waited longest of those offered

  // The busy connections and the descriptors their requests hold besides their sockets, in one
  // word so that a request takes its place with one atomic step: busy in the high half.
  struct Requests {
    std::uint64_t busy = 0;
    std::uint64_t held = 0;
  };
  static std::uint64_t packed(std::uint64_t busy, std::uint64_t held) { return busy << 32 | held; }
  static Requests unpacked(std::uint64_t word) { return {word >> 32, word & 0xffffffffu}; }
  Requests requests() const { return unpacked(requests_.load()); }

  bool capped(asio::ip::address const& peer) const { return !peer.is_loopback(); }
  Lane& lane_of(Connection const& c) const { return *lanes_[c.lane]; }
  std::size_t descriptors_used() const { return count_.load() + requests().held; }
  bool take_room(std::size_t requests, std::size_t holds, bool bulk);
  bool take_bulk_room(std::size_t descriptors);
  void give_back(Connection& c);
  void start_request(Connection& c, Holding holding);
  Start begin_request_making_room(Connection& c, Holding holding);
  enum class Among { any, busy, bulk };
  Connection* longest_waiting(Among among, Connection const* besides) const;
  bool close_longest_waiting_locked(Among among = Among::any, Connection const* besides = nullptr);
  bool close_longest_waiting_of(Peer const& peer);
  void close_for_room(Connection& c);
  void close_locked(Connection& c);
  void forget_peer(Connection& c);

  ConnectionCaps const caps_;
  // What requests in progress may hold at most, their sockets included: the rest of the
  // descriptors stays for new connections.
  std::size_t const for_requests_;
  // What uploads and archives may hold together, their sockets included: the rest is for reads.
  std::size_t const for_bulk_;
  std::shared_ptr<OneShotEvent> const drained_;
  std::vector<std::unique_ptr<Lane>> const lanes_;
  // Changed only under the lock of the connection's lane, or of every lane; each on a cache line
  // of its own, as every request changes the one and reads the other.
  alignas(64) std::atomic<std::size_t> count_{0};
  alignas(64) std::atomic<std::uint64_t> requests_{0};  // packed(busy, held)
  // Sockets and descriptors of uploads and archives in progress: reads never touch it.
  alignas(64) std::atomic<std::size_t> bulk_{0};
  // Taken after the lanes' locks; what it reads of the peers' connections needs every lane's.
  mutable std::mutex peers_mutex_;
  std::unordered_map<asio::ip::address, Peer> peers_;
  std::uint64_t offered_ = 0;          // under every lane's lock
  std::uint64_t closed_for_room_ = 0;  // under every lane's lock
  std::atomic<bool> stopping_{false};
};

}  // namespace vt::server
