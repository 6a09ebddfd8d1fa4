#pragma once
// The connections of one server and who gives way when they run short. A connection that has not
// sent a complete request (a new one, an idle keep-alive, a header still arriving) holds a
// descriptor and memory and gives nothing back, so when the table is full, descriptors run out
// or the buffer budget is spent, the one of those that has waited longest is closed to make room.
// A connection with a request in progress (a download, an upload) is never closed for that.
// Peers other than loopback may hold only so many connections each; loopback is the tunnel
// helper, which carries every public visitor, and is never capped that way.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"

#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vt::server {

// One accepted connection. The stream is used only on the connection's own executor; the rest
// is the table's, under its lock.
struct Connection {
  Connection(asio::ip::tcp::socket socket, asio::ip::address peer) : stream(std::move(socket)), peer(peer) {}
  boost::beast::tcp_stream stream;
  asio::ip::address const peer;

 private:
  friend class ConnectionTable;
  enum class Phase { waiting, busy, closing } phase = Phase::waiting;
  // Its node in the table: among the waiting ones, or among the busy ones. A request moves the
  // node from one list to the other, so no request allocates here.
  std::list<std::shared_ptr<Connection>>::iterator in_line;
};

struct ConnectionCaps {
  std::size_t connections = 0;
  std::size_t per_address = 0;
};

// How many connections a process with `descriptors` open files may hold: the rest is kept for
// the files, archives, uploads and pipes that requests open, and for the program itself.
std::size_t connections_for_descriptors(std::uint64_t descriptors);

// Thread-safe: every member may be called from any thread.
class ConnectionTable {
 public:
  ConnectionTable(ConnectionCaps caps, std::shared_ptr<OneShotEvent> drained)
      : caps_(caps), drained_(std::move(drained)) {}

  // Takes a new connection in, waiting for its first request. When the table is full the
  // longest-waiting connection is closed for it; false (nothing changed) when the server stops,
  // the peer holds its share already, or every connection has a request in progress.
  bool admit(std::shared_ptr<Connection> const& c);
  // A complete request header arrived: the connection is busy until await_request. False when
  // it was closed to make room meanwhile, or the server stops: the connection must end.
  bool begin_request(Connection& c);
  // The reply is sent; the connection waits for its next request, last in line. False when the
  // server stops: the connection must end.
  bool await_request(Connection& c);
  // The connection's task has ended.
  void remove(Connection& c);
  // Closes the connection that has waited longest for a request, for descriptors or memory that
  // ran out; false when every connection has a request in progress.
  bool close_longest_waiting();
  // Stops taking requests: waiting connections close now, busy ones after their reply. The
  // drained event is set once none is left.
  void stop();

  bool stopping() const { return stopping_.load(); }
  // Counts connections taken in and ended and requests begun: what shows that load comes and goes.
  std::uint64_t activity() const { return activity_.load(); }
  std::size_t size() const;

 private:
  bool capped(asio::ip::address const& peer) const { return !peer.is_loopback(); }
  bool close_longest_waiting_locked();

  ConnectionCaps const caps_;
  std::shared_ptr<OneShotEvent> const drained_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> waiting_;  // longest-waiting first
  std::list<std::shared_ptr<Connection>> busy_;     // a request in progress, in no order
  std::size_t count_ = 0;
  std::unordered_map<asio::ip::address, std::size_t> per_address_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> activity_{0};
};

}  // namespace vt::server
