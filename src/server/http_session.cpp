#include "server/http_session.hpp"

#include "core/blocking.hpp"
#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/reply_send.hpp"
#include "server/client_watch.hpp"
#include "server/request.hpp"
#include "server/request_framing.hpp"
#include "server/routing.hpp"
#include "server/session_buffer.hpp"
#include "server/socket_body.hpp"

#include <boost/beast/http.hpp>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace vt::server {

namespace {

using tcp = asio::ip::tcp;
namespace beast = boost::beast;
// One parser per request: the header is read first, the body later through the same parser, so
// the header stays valid while a route reads the body.
using Parser = http::request_parser<http::buffer_body>;

// Request bodies are read through the session's buffer. It grows as the body's bytes fill it, so a
// body that never comes costs no more than a header, up to what one parser read takes (64 KiB),
// which keeps uploads from being read in header-sized slivers.
constexpr std::size_t kBodyReadBuffer = 64 * 1024;
constexpr std::size_t kDrainLimit = 256 * 1024;  // unread request body we still swallow to keep the connection

// How a request body keeps its place in the connection table: while the server waits for its
// bytes the wait uses up credit, and bytes earn credit at the lowest rate a body must keep (see
// SessionLimits). Once the credit is spent the request may give way. Time between waits is the
// server's and costs nothing.
class BodyPace {
 public:
  BodyPace(Connection& connection, SessionLimits const& limits) : connection_(connection), limits_(limits) {}

  void wait_begins() {
    auto const now = ConnectionClock::now();
    credit_until_ = started_ ? credit_until_ + (now - last_end_) : now + limits_.body_grace;
    started_ = true;
    connection_.yields_from(behind_since_.value_or(credit_until_));
  }
  void wait_ends(std::size_t bytes) {
    auto const now = ConnectionClock::now();
    connection_.yields_from(Connection::never());
    // A body that fell behind keeps its place in line from then on until a wait ends in credit
    // again: a byte now and then does not move it back, as it would not for a header.
    if (now <= credit_until_)
      behind_since_.reset();
    else if (!behind_since_)
      behind_since_ = credit_until_;
    auto const earned = std::chrono::duration_cast<ConnectionClock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limits_.body_min_rate)));
    credit_until_ = std::min(std::max(credit_until_, now) + earned, now + limits_.body_credit);
    last_end_ = now;
  }

 private:
  Connection& connection_;
  SessionLimits const& limits_;
  ConnectionClock::time_point credit_until_;
  ConnectionClock::time_point last_end_;
  std::optional<ConnectionClock::time_point> behind_since_;
  bool started_ = false;
};

// The request body, read through the parser only when a route asks for it.
class ParserBody final : public RequestBody {
 public:
  ParserBody(Connection& connection, SessionBuffer& buffer, Parser& parser, SessionLimits const& limits)
      : stream_(connection.stream), buffer_(buffer), parser_(parser), limits_(limits), pace_(connection, limits) {}
  ParserBody(ParserBody const&) = delete;
  ParserBody& operator=(ParserBody const&) = delete;
  // Back to what the bytes the client pipelined need.
  ~ParserBody() { buffer_.shrink(); }

  awaitable<Result<std::size_t>> read_some(std::span<char> out) override {
    if (complete() || out.empty()) co_return std::size_t{0};
    if (!started_) {
      started_ = true;
      if (co_await send_continue_if_expected()) co_return fail("write failed");
    }
    if (raw_) {
      pace_.wait_begins();
      auto n = co_await raw_->read_some(out);  // awaited apart: GCC 12 frees a temporary twice
      co_return note(std::move(n));
    }
    for (;;) {
      parser_.get().body().data = out.data();
      parser_.get().body().size = out.size();
      stream_.expires_after(limits_.io_timeout);
      pace_.wait_begins();
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, asio::as_tuple(use_awaitable));
      std::size_t const got = out.size() - parser_.get().body().size;
      pace_.wait_ends(got);
      // Bytes that fill the buffer keep coming: larger reads.
      if (got >= buffer_.capacity() / 2) buffer_.try_reserve(std::min(2 * buffer_.capacity(), kBodyReadBuffer));
      if (ec && ec != http::error::need_buffer) {
        failed_ = true;
        co_return fail(ec.message());
      }
      if (got > 0 || parser_.is_done()) co_return got;
    }
  }

  // A body of known length, once the header is read, can leave the parser behind: its bytes
  // then go from the socket to a pipe without a copy in user space.
  bool can_splice() const override {
    if (raw_) return !failed_;
    auto const length = parser_.content_length_remaining();
    return !failed_ && !parser_.chunked() && length && *length > 0;
  }

  awaitable<Result<std::size_t>> splice_some(platform::BodyPipe& pipe, std::size_t max) override {
    if (!can_splice()) co_return fail("this body cannot be spliced");
    if (!started_) {
      started_ = true;
      if (co_await send_continue_if_expected()) co_return fail("write failed");
    }
    if (!raw_) raw_.emplace(stream_, buffer_.held(), *parser_.content_length_remaining(), limits_.io_timeout);
    pace_.wait_begins();
    auto n = co_await raw_->splice_some(pipe, max);
    co_return note(std::move(n));
  }

  // True when the whole body has been read (or there was none).
  bool complete() const { return raw_ ? raw_->remaining() == 0 : parser_.is_done(); }

  // Bytes of a body of declared length that have not reached us yet (0 when chunked).
  std::uint64_t declared_to_come() const {
    std::uint64_t const left = raw_ ? raw_->remaining() : parser_.content_length_remaining().value_or(0);
    return left - std::min<std::uint64_t>(left, buffer_.size());
  }

  // True once a read of the body failed (the client hung up half-way, or the framing broke).
  bool failed() const { return failed_; }

  // A client that asked for "100 Continue" and never got it has not sent its body yet.
  bool waiting_for_continue() const { return !started_ && expects_continue(); }

 private:
  // Clients that sent "Expect: 100-continue" wait for this before they send the body.
  bool expects_continue() const {
    auto expect = first_header(parser_.get(), "expect");
    return expect && ascii_lower(*expect) == "100-continue";
  }

  Result<std::size_t> note(Result<std::size_t> read) {
    pace_.wait_ends(read ? *read : 0);
    failed_ = failed_ || !read;
    return read;
  }

  awaitable<bool> send_continue_if_expected() {
    if (!expects_continue()) co_return false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(limits_.io_timeout);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), asio::as_tuple(use_awaitable));
    co_return static_cast<bool>(ec);
  }

  beast::tcp_stream& stream_;
  SessionBuffer& buffer_;
  Parser& parser_;
  SessionLimits const& limits_;
  BodyPace pace_;
  bool started_ = false;
  bool failed_ = false;
  std::optional<SocketBody> raw_;  // once the body is taken past the parser
};

bool has_line_break(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

std::string serialize_head(Reply const& reply, bool close, unsigned version) {
  std::string head;
  head.reserve(256);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  auto reason = http::obsolete_reason(http::int_to_status(reply.status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  bool has_length = false;
  for (auto const& [name, value] : reply.headers) {
    if (has_line_break(name) || has_line_break(value)) continue;  // never split the header block
    has_length = has_length || name == "content-length";
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (!has_length) head += "content-length: " + std::to_string(reply.body_length()) + "\r\n";
  if (close)
    head += "connection: close\r\n";
  else if (version == 10)
    head += "connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

awaitable<bool> write_reply(beast::tcp_stream& stream, Reply& reply, bool head_only, bool close, unsigned version,
                            SessionLimits const& limits) {
  std::string const head = serialize_head(reply, close, version);
  // The header and the first body bytes leave in one write: a header sent alone would wait for
  // the client's delayed acknowledgement before the body follows.
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  ProgressWatch watch(stream.socket(), limits.io_timeout);
  if (head_only) co_return co_await send_all(stream.socket(), std::move(buffers), watch);
  if (reply.pieces) co_return co_await send_pieced_body(stream.socket(), std::move(buffers), *reply.pieces, watch);
  if (!reply.stream) buffers.push_back(asio::buffer(reply.body));
  if (reply.stream) add_net_pieces(buffers, reply.stream->prefetched.data(), reply.stream->prefetched.size());
  if (!co_await send_all(stream.socket(), std::move(buffers), watch)) co_return false;
  if (!reply.stream) co_return true;
  co_return co_await send_file_body(stream.socket(), *reply.stream, limits, watch);
}

// Swallows a small unread request body so the connection can serve the next request.
awaitable<bool> drain_body(ParserBody& body) {
  std::array<char, 16 * 1024> scratch;
  std::size_t total = 0;
  while (!body.complete()) {
    auto n = co_await body.read_some(scratch);
    if (!n || (*n == 0 && !body.complete())) co_return false;
    total += *n;
    if (total > kDrainLimit) co_return false;
  }
  co_return true;
}

// Lingering close (RFC 9112, section 9.6): stop sending, then read and drop what the client still
// sends. Closing with unread data resets the connection, and a reset that reaches the client
// while it is still sending its body destroys the reply before the client has read it (it sees
// "broken pipe" instead). So a body the client declared is taken to its end; anything else (no
// declared length, a header that failed) for a moment. Bounded by an idle time and a total time.
awaitable<void> lingering_close(beast::tcp_stream& stream, std::uint64_t declared_to_come = 0) {
  constexpr std::uint64_t kUndeclared = 1024 * 1024;
  constexpr auto kIdle = std::chrono::seconds(2);
  constexpr auto kLongest = std::chrono::seconds(30);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 16 * 1024> scratch;
  std::uint64_t const limit = std::max(declared_to_come, kUndeclared);
  auto const deadline = std::chrono::steady_clock::now() + kLongest;
  for (std::uint64_t total = 0; total < limit;) {
    stream.expires_at(std::min(deadline, std::chrono::steady_clock::now() + kIdle));
    auto const room = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), limit - total));
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch.data(), room), asio::as_tuple(use_awaitable));
    if (ec) break;
    total += n;
  }
  stream.socket().close(ignored);
}

// Descriptors a request may hold besides its socket: its file or folder; a body goes through
// two pipes into its file.
std::size_t descriptors_held(Parser const& parser) {
  bool const body = parser.chunked() || parser.content_length_remaining().value_or(0) > 0;
  return body ? 5 : 1;
}

// Every place for a request is taken by requests that move: the visitor is told to come back.
Reply no_room_reply() {
  Reply reply = failure_reply(FailureKind::busy);
  reply.add_header("retry-after", "5");
  return reply;
}

Reply header_error_reply(boost::system::error_code ec) {
  if (ec == http::error::header_limit) return failure_reply(FailureKind::header_too_large);
  if (ec == http::error::buffer_overflow) return failure_reply(FailureKind::busy);
  return failure_reply(FailureKind::bad_request);
}

// The ordinary ends of a connection, and a stream the connection table closed to make room.
bool is_normal_end(boost::system::error_code ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == beast::error::timeout || ec == asio::error::connection_reset || ec == asio::error::bad_descriptor;
}

// Copies bytes already read into the buffer; false when the budget cannot pay for them now.
bool keep_bytes(HeaderRecorder& buffer, std::string_view bytes) {
  try {
    buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes)));
    return true;
  } catch (std::length_error const&) {
    return false;
  }
}

// Parses the header bytes the buffer holds; true when that settled the header: complete, or an
// error other than "need more".
bool parse_held(HeaderRecorder& buffer, Parser& parser, boost::system::error_code& ec) {
  if (buffer.size() == 0) return false;
  buffer.consume(parser.put(buffer.data(), ec));
  if (ec == http::error::need_more) ec = {};
  return ec || parser.is_header_done();
}

// Reads a request header. When the budget cannot spare its bytes, the connection that has waited
// longest for a request is closed and the read goes on once its buffer is back; that may be this
// connection itself, whose read then ends. `first` holds the bytes read while the connection
// waited. A header that came whole with them is parsed where it lies, without a trip through the
// scheduler, and takes nothing from the buffer (nor its budget) unless bytes follow it; else they
// go first into the buffer. `raw` is set to the header block as received.
awaitable<boost::system::error_code> read_request_header(beast::tcp_stream& stream, HeaderRecorder& buffer,
                                                         Parser& parser, ConnectionTable& table,
                                                         std::string_view first, std::string_view& raw) {
  constexpr int kMakingRoom = 50;
  constexpr auto kRoomPause = std::chrono::milliseconds(10);
  // Only a header seen whole is parsed here: a parser that stops for more bytes may have taken
  // its start line already, and those bytes must then reach the buffer's record of the header.
  bool const parsed = first.find("\r\n\r\n") != std::string_view::npos;
  if (parsed) {
    boost::system::error_code ec;
    std::size_t const used = parser.put(asio::buffer(first.data(), first.size()), ec);
    raw = first.substr(0, used);
    first.remove_prefix(used);
    if (ec || first.empty()) co_return ec;
  }
  for (int attempt = 0;; ++attempt) {
    boost::system::error_code ec = http::error::buffer_overflow;
    if (first.empty() || keep_bytes(buffer, first)) {
      if (parsed) co_return ec = {};  // what followed the header is kept for the body or the next request
      bool const settled = !first.empty() && parse_held(buffer, parser, ec);
      first = {};
      if (!settled)
        std::tie(ec, std::ignore) =
            co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(use_awaitable));
      raw = buffer.bytes();
    }
    if (ec != http::error::buffer_overflow || attempt == kMakingRoom || !table.close_longest_waiting()) co_return ec;
    asio::steady_timer pause(stream.get_executor(), kRoomPause);
    co_await pause.async_wait(asio::as_tuple(use_awaitable));
  }
}

}  // namespace

awaitable<void> run_http_session(std::shared_ptr<Connection> connection, std::shared_ptr<ServerState> state,
                                 std::shared_ptr<ConnectionTable> table, SessionLimits limits) {
  beast::tcp_stream& stream = connection->stream;
  SessionBuffer buffer(limits.budget);
  asio::ip::address const client = connection->peer;
  boost::system::error_code ignored;
  // A connection waiting for its next request holds no buffer from the budget: its first bytes
  // are read here, and most requests arrive whole in that one read.
  std::array<char, 512> first_bytes;

  for (bool first = true;; first = false) {
    if (!first && !table->await_request(*connection)) break;
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(boost::none);  // each route decides how much body it takes
    auto const deadline = std::chrono::steady_clock::now() + limits.header_timeout;
    std::size_t first_size = 0;
    stream.expires_at(deadline);
    if (buffer.size() == 0) {
      buffer.shrink();
      // A client sends its next request once it has read the reply: a read now would find
      // nothing and cost a system call before the wait. After the thread's other ready work it
      // often finds the request.
      if (!first) co_await asio::post(stream.get_executor(), use_awaitable);
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(first_bytes), asio::as_tuple(use_awaitable));
      if (ec) break;
      first_size = n;
    }
    // Header bytes may not take the room that requests in progress need.
    buffer.leave_free(limits.budget->capacity() / 4);
    HeaderRecorder header_bytes(buffer);
    std::string_view raw_header;
    auto const ec = co_await read_request_header(stream, header_bytes, parser, *table,
                                                 std::string_view(first_bytes.data(), first_size), raw_header);
    if (ec) {
      if (!is_normal_end(ec) && ec != http::error::partial_message) {
        Reply reply = header_error_reply(ec);
        if (co_await write_reply(stream, reply, false, true, 11, limits)) co_await lingering_close(stream);
      }
      break;
    }
    auto const start = table->begin_request(*connection, descriptors_held(parser));
    if (start == ConnectionTable::Start::end) break;
    auto& req = parser.get();
    if (start == ConnectionTable::Start::no_room) {
      Reply reply = no_room_reply();
      if (co_await write_reply(stream, reply, req.method() == http::verb::head, true, req.version(), limits))
        co_await lingering_close(stream, parser.content_length_remaining().value_or(0));
      break;
    }
    buffer.leave_free(0);
    if (buffer.size() == 0) buffer.shrink();  // a download needs no read buffer

    auto refusal = framing_refusal(raw_header, req, parser.chunked());
    if (!refusal) refusal = settle_target(req);
    if (refusal) {
      if (co_await write_reply(stream, *refusal, false, true, req.version(), limits)) co_await lingering_close(stream);
      break;
    }
    ParserBody body(*connection, buffer, parser, limits);
    SocketWatch watch(stream.socket());
    VisitorRequest request{req.method(), std::string_view(req.target().data(), req.target().size()), req, client, body,
                           &watch};
    Reply reply = co_await handle_visitor_request(state, request);

    // A body whose read failed ends the connection without a drain: after the end of the stream
    // Asio waits for a readiness edge that never comes, so the drain would sit out the I/O timeout.
    bool close = !req.keep_alive() || table->stopping() || body.failed();
    if (!body.complete() && !close && (body.waiting_for_continue() || !co_await drain_body(body))) close = true;
    bool const unread = !body.complete();
    if (!co_await write_reply(stream, reply, req.method() == http::verb::head, close, req.version(), limits)) break;
    if (close) {
      // What is left is a courtesy to the client: it may give way to others.
      connection->yields_from(ConnectionClock::now());
      if (unread)
        co_await lingering_close(stream, body.declared_to_come());
      else
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      break;
    }
  }
  stream.socket().close(ignored);
}

}  // namespace vt::server
