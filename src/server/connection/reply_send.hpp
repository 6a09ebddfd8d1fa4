#pragma once
// Sending a reply's bytes to the client: a time-out that measures progress instead of covering a
// whole write, and file bodies streamed from the page cache (or through buffers drawn from the
// server's byte budget).
#include "core/asio.hpp"
#include "server/connection/connection_pace.hpp"
#include "server/connection/reply.hpp"
#include "server/connection/session_limits.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt::server {

// Tells a client that takes nothing from one that takes bytes slowly: bytes the socket accepts,
// and bytes the client acknowledges while a write waits, both count as progress. Used by the one
// task that writes to the socket.
// With a pace, the waits for room count as waits for the client, and what the client took is
// what it acknowledged, not what the socket accepted: a deep send buffer neither hides a client
// that takes nothing nor keeps one at a normal rate from showing its progress. A reply the client
// takes below the pacing rate may give way when room runs out.
class ProgressWatch {
 public:
  ProgressWatch(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout, RequestPace* pace = nullptr);
  // How long the next wait for room may last before it looks at the client's progress.
  std::chrono::steady_clock::duration tick() const;
  // The socket took `bytes` (more than none).
  void wrote(std::size_t bytes);
  // Called before each wait for room (a reply that never waits never looks at its client).
  void waiting();
  // Looks at the client's acknowledgements; true when nothing moved for the whole time-out.
  bool stalled();

 private:
  // Bytes of this reply the client took since the last look: acknowledged, or where the system
  // cannot tell, accepted by the socket.
  std::uint64_t look();

  int fd_;
  std::chrono::milliseconds timeout_;
  std::uint64_t written_ = 0;  // bytes the socket took
  std::uint64_t taken_ = 0;    // of those, what the client had taken at the last look
  std::chrono::steady_clock::time_point last_;
  RequestPace* pace_;
  bool pace_waits_ = false;
};

// Adds bytes as pieces of at most 4096 bytes to one gathered write.
void add_net_pieces(std::vector<asio::const_buffer>& pieces, char const* data, std::size_t size);

// Writes every byte; false when the write failed or the client took nothing for the time-out.
awaitable<bool> send_all(asio::ip::tcp::socket& socket, std::vector<asio::const_buffer> pieces, ProgressWatch& watch);

// Makes and sends a pieced body, its first piece in one write with `head`. False when the
// connection must be dropped: the write failed or stalled, or the pieces did not add up to the
// length the header announced (the client then sees a short body, never a misframed one).
awaitable<bool> send_pieced_body(asio::ip::tcp::socket& socket, std::vector<asio::const_buffer> head,
                                 BodyPieces& body, ProgressWatch& watch);

// Streams what follows the prefetched bytes of `body`: the kernel hands the file's pages to the
// socket, from this thread while the page cache holds them, else from the blocking pool. Where the
// file system cannot do that (or `limits` asks for buffers), the bytes are read into buffers from
// the budget: while the client drains fast, a double buffer lets the next disk read overlap the
// current write; a client that drains slowly keeps one small buffer; when the budget is spent the
// stream waits for it before it reads more of the file.
// False when the connection must be dropped (write failed, stalled, read failed, file ended early).
awaitable<bool> send_file_body(asio::ip::tcp::socket& socket, BodyStream& body, SessionLimits const& limits,
                               ProgressWatch& watch);

}  // namespace vt::server
