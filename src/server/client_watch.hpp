#pragma once
// The connection's side of ClientWatch: while a route works, nothing reads the socket, so a
// client that leaves shows up as a socket that is readable with no byte to read (end of stream or
// a reset). Bytes waiting there (a pipelined request) mean the client is still present; from then
// on only a reset or hang-up counts. Not thread-safe: used on the connection's strand.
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
