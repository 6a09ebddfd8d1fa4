#pragma once
// Reading one request header on a connection, its memory paid from the session's buffer budget.
#include "core/asio.hpp"
#include "server/connection_table.hpp"
#include "server/request_framing.hpp"
#include "server/session_body.hpp"

#include <boost/beast/core/tcp_stream.hpp>

#include <span>
#include <string_view>

namespace vt::server {

enum class HeaderOutcome {
  complete,   // the parser holds a whole header
  ended,      // the client left, went silent, or the connection was closed to make room
  too_large,  // past the header limit
  malformed,  // not a request header
  no_memory,  // the budget could not pay for its bytes, even after others gave way
};

// Reads a request header whose first bytes, `first`, were read while the connection waited for
// it. A header that came whole with them is parsed where it lies, without a trip through the
// scheduler, and takes nothing from the buffer (nor its budget) unless bytes follow it; else
// they go first into the buffer. When the budget cannot spare the bytes, the connection that has
// waited longest for its client gives way and the read goes on once its buffer is back; that may
// be this connection itself, whose read then ends. `raw` is set to the header block as received.
awaitable<HeaderOutcome> read_request_header(boost::beast::tcp_stream& stream, HeaderRecorder& buffer,
                                             RequestParser& parser, ConnectionTable& table, std::string_view first,
                                             std::string_view& raw);

}  // namespace vt::server
