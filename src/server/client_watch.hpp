#pragma once
// The connection's side of ClientWatch: while a route works, nothing reads the socket, so a
// client that leaves shows up as the end of the stream or a reset where a peek at the next byte
// looks (readiness alone is not enough: it may be left over from the request's own bytes). Bytes
// waiting there (a pipelined request) mean the client is still present; from then on only a reset
// or hang-up counts. Cost: a peek (one system call) as the watch starts and at each readiness
// report. Not thread-safe: used on the connection's strand.
#include "server/request.hpp"

namespace vt::server {

class SocketWatch final : public ClientWatch {
 public:
  explicit SocketWatch(asio::ip::tcp::socket& socket) : socket_(socket) {}
  awaitable<void> closed() override;

 private:
  asio::ip::tcp::socket& socket_;
};

}  // namespace vt::server
