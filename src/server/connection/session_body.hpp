#pragma once
// The request body of one HTTP/1.1 request, read through the parser that read its header only
// when a route asks for it, or taken past the parser straight from the socket.
#include "core/asio.hpp"
#include "server/connection/connection_pace.hpp"
#include "server/connection/request.hpp"
#include "server/connection/session_buffer.hpp"
#include "server/connection/session_limits.hpp"
#include "server/connection/socket_body.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>

namespace vt::server {

// One parser per request: the header is read first, the body later through the same parser, so
// the header stays valid while a route reads the body.
using RequestParser = http::request_parser<http::buffer_body>;

// Not thread-safe: used by the one task serving the request. Every wait for the body's bytes is
// a wait for the client, paced by `pace`.
class ParserBody final : public RequestBody {
 public:
  ParserBody(boost::beast::tcp_stream& stream, SessionBuffer& buffer, RequestParser& parser, RequestPace& pace,
             std::chrono::milliseconds io_timeout)
      : stream_(stream), buffer_(buffer), parser_(parser), pace_(pace), io_timeout_(io_timeout) {}
  ParserBody(ParserBody const&) = delete;
  ParserBody& operator=(ParserBody const&) = delete;
  // Back to what the bytes the client pipelined need.
  ~ParserBody() override { buffer_.shrink(); }

  awaitable<Result<std::size_t>> read_some(std::span<char> out) override;
  // A body of known length, once the header is read, can leave the parser behind: its bytes
  // then go from the socket to a pipe without a copy in user space.
  bool can_splice() const override;
  awaitable<Result<std::size_t>> splice_some(platform::BodyPipe& pipe, std::size_t max) override;

  // True when the whole body has been read (or there was none).
  bool complete() const { return raw_ ? raw_->remaining() == 0 : parser_.is_done(); }
  // Bytes of a body of declared length that have not reached us yet (0 when chunked).
  std::uint64_t declared_to_come() const;
  // True once a read of the body failed (the client hung up half-way, or the framing broke).
  bool failed() const { return failed_; }
  // A client that asked for "100 Continue" and never got it has not sent its body yet.
  bool waiting_for_continue() const { return !started_ && expects_continue(); }

 private:
  // Clients that sent "Expect: 100-continue" wait for this before they send the body.
  bool expects_continue() const;
  // Before the first read of the body: sends "100 Continue" to a client that waits for it. False
  // when that write failed.
  awaitable<bool> begin_body();
  // True when the "100 Continue" went out.
  awaitable<bool> send_continue();
  Result<std::size_t> note(Result<std::size_t> read);
  // From here on the body is read past the parser (only for a body of known length).
  void leave_parser();

  boost::beast::tcp_stream& stream_;
  SessionBuffer& buffer_;
  RequestParser& parser_;
  RequestPace& pace_;
  std::chrono::milliseconds io_timeout_;
  bool started_ = false;
  bool failed_ = false;
  std::optional<SocketBody> raw_;  // once the body is taken past the parser
};

// Swallows a small unread request body so the connection can serve the next request; false
// when it is too large or cannot be read.
awaitable<bool> drain_body(ParserBody& body);

}  // namespace vt::server
