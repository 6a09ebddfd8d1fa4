#pragma once
// The connections of one server and who gives way when they run short. A connection that holds
// a descriptor and memory and gives nothing back may be closed to make room when the table is
// full, descriptors run out or the buffer budget is spent: one that has not sent a complete
// request (a new one, an idle keep-alive, a header still arriving), and one whose request's body
// or reply moves below the pacing rate (see Pace), from the moment its credit ran out. The one
// of those that has waited longest goes first. A request in progress that moves (a download, an
// upload whose bytes keep coming) is never closed for that.
// Descriptors are counted as a socket per connection and what a request in progress of its kind
// holds at most (its file, folders, pipes), and requests may take only so many that new
// connections always find room: a visitor is answered, if need be with "busy, try again", never
// locked out.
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

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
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

  // From `at` on the request in progress waits only for its client, and may be closed to make
  // room like a connection without a request; never() takes that back. Only for the
  // connection's own task, while it has a request in progress.
  void yields_from(ConnectionClock::time_point at) { yields_from_.store(at.time_since_epoch().count()); }
  static ConnectionClock::time_point never() { return ConnectionClock::time_point::max(); }

 private:
  friend class ConnectionTable;
  enum class Phase { waiting, busy, closing } phase = Phase::waiting;
  // Its node in the table: among the waiting ones, or among the busy ones. A request moves the
  // node from one list to the other, so no request allocates here.
  std::list<std::shared_ptr<Connection>>::iterator in_line;
  std::size_t lane = 0;
  ConnectionClock::time_point waiting_since;
  std::size_t holds = 0;  // descriptors its request may hold besides the socket
  std::atomic<ConnectionClock::rep> yields_from_{never().time_since_epoch().count()};
};

// What a request may hold besides its socket, by what it asks for.
enum class RequestKind {
  plain,      // a file (from memory, the I/O thread or the pool), a listing, a page, a refusal
  thumbnail,  // the picture's file while it is decoded
  archive,    // a folder walked and archived on several threads, then the archive file sent
  upload,     // a whole upload or one chunk: its part file, two folders and two pipes
};
// Which kind a request is: from its origin-form target and whether a body comes, without a lookup.
RequestKind request_kind(std::string_view target, bool has_body);
// The most descriptors a request of `kind` holds at once besides its socket.
std::size_t descriptors_held(RequestKind kind);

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
  // it (any number: taken modulo the lanes). When the table is full, or the peer holds its share,
  // the longest-waiting connection (that peer's) is closed for it; false (nothing changed) when
  // the server stops or none can give way.
  bool admit(std::shared_ptr<Connection> const& c, std::size_t thread = 0);

  enum class Start {
    go,       // the connection is busy until await_request
    no_room,  // every place for a request is taken by requests that move: answer "busy" and end
    end,      // it was closed to make room meanwhile, or the server stops: the connection must end
  };
  // A complete request header arrived for a request of `kind`. A request that finds no room
  // takes that of one that waits for its client.
  Start begin_request(Connection& c, RequestKind kind);
  // The reply is sent; the connection waits for its next request, last in line. False when the
  // server stops: the connection must end.
  bool await_request(Connection& c);
  // The connection's task has ended.
  void remove(Connection& c);
  // Closes the connection that has waited longest, for descriptors or memory that ran out; false
  // when every connection has a request that moves.
  bool make_room();
  // Closes `c` as one closed to make room when its request in progress now waits only for a
  // client below the pacing rate (see Connection::yields_from), so that what the request holds
  // goes to another; false, and nothing changed, otherwise.
  bool close_if_yielding(Connection& c);
  // The request is answered and the connection only closes: it may give way from now on.
  static void closing(Connection& c) { c.yields_from(ConnectionClock::now()); }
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
    std::size_t peers = 0;     // capped addresses with a connection
    std::size_t descriptors = 0;  // counted: a socket each and what their requests hold
    std::uint64_t offered = 0;          // connections ever offered to admit, taken in or not
    std::uint64_t closed_for_room = 0;  // ever
  };
  // A walk over the busy connections: for tests and figures, not for every request.
  Counts counts() const;
  std::size_t size() const;

 private:
  struct Peer {
    std::vector<Connection*> connections;  // at most the cap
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
  bool take_room(std::size_t holds);
  void start_request(Connection& c, std::size_t holds);
  Start begin_request_making_room(Connection& c, std::size_t holds);
  enum class Among { any, busy };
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
  std::shared_ptr<OneShotEvent> const drained_;
  std::vector<std::unique_ptr<Lane>> const lanes_;
  // Changed only under the lock of the connection's lane, or of every lane; each on a cache line
  // of its own, as every request changes the one and reads the other.
  alignas(64) std::atomic<std::size_t> count_{0};
  alignas(64) std::atomic<std::uint64_t> requests_{0};  // packed(busy, held)
  // Taken after the lanes' locks; what it reads of the peers' connections needs every lane's.
  mutable std::mutex peers_mutex_;
  std::unordered_map<asio::ip::address, Peer> peers_;
  std::uint64_t offered_ = 0;          // under every lane's lock
  std::uint64_t closed_for_room_ = 0;  // under every lane's lock
  std::atomic<bool> stopping_{false};
};

}  // namespace vt::server
