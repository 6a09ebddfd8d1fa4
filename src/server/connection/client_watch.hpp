#pragma once
// The connection's side of ClientWatch: while a route works, nothing reads the socket, so a
// client that leaves shows up as the end of the stream or a reset where a peek at the next byte
// looks (readiness alone is not enough: it may be left over from the request's own bytes). Bytes
// waiting there (a pipelined request, a body not read yet) mean the client was present; from then
// on a reset or hang-up counts at once, and the end of its side when the socket's state, looked
// at once a second, shows it. Cost: a peek (one system call) as the watch starts; with bytes
// waiting, a timer and a look at the state (one system call) a second. Not thread-safe: used on
// the connection's strand.
#include "server/connection/connection_table.hpp"
#include "server/connection/request.hpp"

#include <memory>

namespace vt::server {

class SocketWatch final : public ClientWatch {
 public:
  explicit SocketWatch(asio::ip::tcp::socket& socket) : socket_(socket) {}
  awaitable<void> closed() override;

 private:
  asio::ip::tcp::socket& socket_;
};

// The connection's side of GiveWay: the table closes the connection when its pace lets it give
// way. Made for each request at no cost (two references); only a hook, when a route asks for one,
// allocates.
class ConnectionGiveWay final : public GiveWay {
 public:
  ConnectionGiveWay(std::shared_ptr<Connection> const& connection, std::shared_ptr<ConnectionTable> const& table)
      : connection_(connection), table_(table) {}
  std::function<bool()> hook() const override;

 private:
  std::shared_ptr<Connection> const& connection_;
  std::shared_ptr<ConnectionTable> const& table_;
};

}  // namespace vt::server
