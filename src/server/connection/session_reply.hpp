#pragma once
// Writing a reply on a connection, and closing the connection gracefully after the last one.
#include "core/asio.hpp"
#include "server/connection/connection_pace.hpp"
#include "server/connection/reply.hpp"
#include "server/connection/session_limits.hpp"

#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>

namespace vt::server {

// How a reply goes out: the request's method and version, and whether the connection closes
// after it. A reply the client takes below the pacing rate may give way (with a pace).
struct ReplyFraming {
  bool head_only = false;
  bool close = false;
  unsigned version = 11;
  RequestPace* pace = nullptr;
};

// Writes the whole reply; false when the connection must be dropped.
awaitable<bool> write_reply(boost::beast::tcp_stream& stream, Reply& reply, ReplyFraming const& framing,
                            SessionLimits const& limits);

// Sends a reply held whole in memory without a wait, takes what the client sent so far, and
// closes: for a connection no task can be spared for. An answer that finds the socket's buffer
// full (never, for a new connection and a small reply) is lost with the connection.
void answer_at_once(asio::ip::tcp::socket& socket, Reply const& reply);

// Lingering close (RFC 9112, section 9.6): stop sending, then read and drop what the client
// still sends, at least the body it declared, bounded by an idle time and a total time.
awaitable<void> lingering_close(boost::beast::tcp_stream& stream, std::uint64_t declared_to_come = 0);

}  // namespace vt::server
