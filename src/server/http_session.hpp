#pragma once
// One HTTP/1.1 connection: read a request header, hand the request to the visitor handler, write
// the reply (streaming file bodies), repeat while the connection stays alive.
#include "core/asio.hpp"
#include "server/session_limits.hpp"
#include "server/state.hpp"

#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace vt::server {

namespace beast = boost::beast;

// Shared between a connection's task and the server's shutdown: the shutdown may cancel a
// connection that is idle (waiting for a request); a busy one finishes its reply first.
// `idle` is touched only on the connection's strand.
struct Connection {
  explicit Connection(asio::ip::tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool idle = true;
};

awaitable<void> run_http_session(std::shared_ptr<Connection> connection, std::shared_ptr<ServerState> state,
                                 std::shared_ptr<std::atomic<bool>> stopping, SessionLimits limits = {});

}  // namespace vt::server
