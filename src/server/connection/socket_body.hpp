#pragma once
// A request body of known length taken past the HTTP parser, straight from the connection: first
// the bytes that arrived with the header (still in the session's read buffer), then the socket.
// This is what lets an upload splice its body into a pipe. Bytes past the body's end (a request
// the client pipelined) stay in the read buffer for the next request.
#include "core/asio.hpp"
#include "core/result.hpp"
#include "platform/body_pipe.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt::server {

// Not thread-safe: used by the one task serving the request.
class SocketBody {
 public:
  SocketBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, std::uint64_t length,
             std::chrono::milliseconds timeout)
      : stream_(stream), buffer_(buffer), remaining_(length), timeout_(timeout) {}

  std::uint64_t remaining() const { return remaining_; }

  // Both read at most the body's rest and answer 0 once it is all read; a peer that hangs up
  // early, or sends nothing for the time-out, is a failure.
  awaitable<Result<std::size_t>> read_some(std::span<char> out);
  // Also 0 when the pipe has no room left (pipe.full()).
  awaitable<Result<std::size_t>> splice_some(platform::BodyPipe& pipe, std::size_t max);

 private:
  std::span<char const> read_ahead(std::size_t max) const;
  void consume_ahead(std::size_t n);
  awaitable<Result<void>> wait_readable();

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  std::uint64_t remaining_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vt::server
