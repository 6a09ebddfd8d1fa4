#pragma once
// Reading one request header on a connection, its memory paid from the session's buffer budget.
#include "core/asio.hpp"
#include "server/connection/connection_table.hpp"
#include "server/connection/request_framing.hpp"
#include "server/connection/session_body.hpp"
#include "server/connection/session_buffer.hpp"

#include <string_view>

namespace vt::server {

enum class HeaderOutcome {
  complete,   // the parser holds a whole header
  ended,      // the client left, went silent, or the connection was closed to make room
  too_large,  // past the header limit
  malformed,  // not a request header
  no_memory,  // the budget could not pay for its bytes, and this connection was next to give way
};

// Where a header is read: the connection (waiting for a request in `table`), its buffer, the
// request's parser, and the record of what the parser took, which keeps the header limit.
struct HeaderRead {
  Connection& connection;
  ConnectionTable& table;
  SessionBuffer& buffer;
  RequestParser& parser;
  HeaderRecorder& record;
};

// Reads a request header whose first bytes, `first`, were read while the connection waited for
// it. A header that came whole with them is parsed where it lies, without a trip through the
// scheduler, and takes nothing from the buffer (nor its budget) unless bytes follow it; else
// they go first into the buffer. Every byte the parser takes counts against the header limit,
// and what it keeps is paid from the budget before it takes it. When the budget cannot spare
// what the header needs, the connections that waited longer give way until what they hold
// covers it, and the read goes on once their memory is back; when they hold too little, this
// one is next in line: no_memory. The caller bounds its time: its reads take the socket's own
// (see WaitDeadline).
awaitable<HeaderOutcome> read_request_header(HeaderRead read, std::string_view first);

}  // namespace vt::server
