#pragma once
// What one connection of the file server may take: time limits and the buffer budget.
#include "core/byte_budget.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace vt::server {

// Per-connection time limits, so a slow or silent client never holds a connection longer, and
// the budget its body and download buffers come from. Tests shorten the times and shrink the
// budget. Read-only once the server runs.
struct SessionLimits {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(60)};  // idle keep-alive + one request header
  // A body read, or a reply write during which the client takes nothing, ends the connection
  // after this long. A slow reader that keeps taking bytes keeps its download.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  std::size_t header_limit = 64 * 1024;
  std::shared_ptr<ByteBudget> budget = server_buffer_budget();
  // File bodies go from the page cache to the socket without a copy. Where a file system cannot
  // do that they are read into buffers from the budget instead; tests take that way on purpose.
  bool buffered_file_bodies = false;
};

}  // namespace vt::server
