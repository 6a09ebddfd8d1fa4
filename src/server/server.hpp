#pragma once
// Starting and stopping the visitor file server.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"
#include "core/result.hpp"
#include "server/state.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vt::server {

class ConnectionTable;

// Owned by the caller of start_server and consumed by stop_server. Dropping it shuts the server
// down gracefully as well (the shutdown trigger fires on destruction).
struct ServerHandle {
  std::shared_ptr<ShareStats> stats;
  std::shared_ptr<OneShotEvent> task;  // set when the server task has ended
  std::shared_ptr<ServerState> state;
  std::shared_ptr<ConnectionTable> connections;  // what they hold, for figures and tests
  ShutdownTrigger shutdown;
  std::uint16_t port = 0;
};

// How long stop_server waits for requests in flight before it lets them finish on their own.
inline constexpr std::chrono::steady_clock::duration kStopWait = std::chrono::seconds(3);

// Binds on the caller's executor's execution context; the server task runs there.
awaitable<Result<ServerHandle>> start_server(ServerConfig config);
// Stops accepting, cancels the archives and thumbnails still being made, and waits at most
// `wait` for the requests in flight.
awaitable<void> stop_server(ServerHandle handle, std::chrono::steady_clock::duration wait = kStopWait);

}  // namespace vt::server
