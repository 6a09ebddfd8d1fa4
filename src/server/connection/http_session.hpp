#pragma once
// One HTTP/1.1 connection: read a request header, hand the request to the visitor handler, write
// the reply (streaming file bodies), repeat while the connection stays alive.
#include "core/asio.hpp"
#include "server/connection/connection_table.hpp"
#include "server/connection/session_limits.hpp"
#include "server/state.hpp"

#include <memory>

namespace vt::server {

// Runs on the connection's executor. The connection must have been admitted to `table`; the
// caller removes it when this ends.
awaitable<void> run_http_session(std::shared_ptr<Connection> connection, std::shared_ptr<ServerState> state,
                                 std::shared_ptr<ConnectionTable> table, SessionLimits limits = {});

// A connection the server does not take (no place for it, or no descriptor to serve it with):
// told to come back (503 with retry-after) and closed once the client has had the answer, within
// the lingering close's bounds. Runs on the socket's executor; holds nothing of the server's.
awaitable<void> refuse_connection(asio::ip::tcp::socket socket, SessionLimits limits = {});
// The same answer without a task or a wait, for when too many are being told already.
void refuse_connection_at_once(asio::ip::tcp::socket socket);

}  // namespace vt::server
