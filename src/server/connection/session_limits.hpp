#pragma once
// What the file server's connections may take: time limits, their number and the buffer budget.
#include "core/byte_budget.hpp"
#include "server/connection/connection_pace.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace vt::server {

// Per-connection time limits, so a slow or silent client never holds a connection longer; how
// many connections are held; the budget their read, body and download buffers come from. Tests
// shorten the times, lower the counts and shrink the budget. Read-only once the server runs.
struct SessionLimits {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(60)};  // idle keep-alive + one request header
  // A body read, or a reply write during which the client takes nothing, ends the connection
  // after this long. A slow reader that keeps taking bytes keeps its download.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  std::size_t header_limit = 64 * 1024;
  // A request's body or reply keeps its place while its bytes move at least at the rule's rate
  // (see Pace); below it, it may be closed to make room, as a connection without a request may.
  PaceRule pace;
  // Descriptors the connections may take: a socket each and what each request in progress holds
  // (see route_holding); 0: as many as the process's descriptor limit leaves room for.
  std::size_t max_descriptors = 0;
  // Connections one peer address may hold at once (loopback, the tunnel helper, is never capped
  // this way). Far above the few a browser opens to one server.
  std::size_t max_per_address = 64;
  std::shared_ptr<ByteBudget> budget = server_buffer_budget();  // what connections read through
  std::shared_ptr<ByteBudget> bulk_budget = bulk_buffer_budget();  // file bodies read into buffers
  // File bodies go from the page cache to the socket without a copy. Where a file system cannot
  // do that they are read into buffers from the budget instead; tests take that way on purpose.
  bool buffered_file_bodies = false;
};

}  // namespace vt::server
