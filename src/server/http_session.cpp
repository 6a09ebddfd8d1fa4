#include "server/http_session.hpp"

#include "server/client_watch.hpp"
#include "server/failure_status.hpp"
#include "server/request.hpp"
#include "server/request_framing.hpp"
#include "server/routing.hpp"
#include "server/session_body.hpp"
#include "server/session_buffer.hpp"
#include "server/session_header.hpp"
#include "server/session_reply.hpp"

#include <boost/beast/http.hpp>

#include <array>
#include <memory>
#include <optional>

namespace vt::server {

namespace {

using tcp = asio::ip::tcp;

// What a connection holds across its requests. Used by its one task.
struct Session {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<ServerState> state;
  std::shared_ptr<ConnectionTable> table;
  SessionLimits limits;
  SessionBuffer buffer{limits.budget};
  // A connection waiting for its next request holds no buffer from the budget: its first bytes
  // are read here, and most requests arrive whole in that one read.
  std::array<char, 512> first_bytes{};

  boost::beast::tcp_stream& stream() { return connection->stream; }
};

// After each step: serve the connection's next request, or end it.
enum class Next { serve_next, end };

// Every place for a request is taken by requests that move: the visitor is told to come back.
Reply busy_reply() {
  Reply reply = failure_reply(FailureKind::busy);
  reply.add_header("retry-after", "5");
  return reply;
}

// The answer to a header that could not be read; none when the client is gone.
std::optional<Reply> header_refusal(HeaderOutcome outcome) {
  switch (outcome) {
    case HeaderOutcome::too_large: return failure_reply(FailureKind::header_too_large);
    case HeaderOutcome::malformed: return failure_reply(FailureKind::bad_request);
    case HeaderOutcome::no_memory: return busy_reply();
    case HeaderOutcome::complete:
    case HeaderOutcome::ended: break;
  }
  return std::nullopt;
}

ReplyFraming framing_of(http::request_header<> const& req, bool close, RequestPace* pace = nullptr) {
  return {req.method() == http::verb::head, close, req.version(), pace};
}

// The connection's last reply, then a lingering close over what the client may still send.
awaitable<Next> answer_and_end(Session& s, Reply& reply, ReplyFraming const& framing,
                               std::uint64_t declared_to_come = 0) {
  bool const sent = co_await write_reply(s.stream(), reply, framing, s.limits);
  if (sent) co_await lingering_close(s.stream(), declared_to_come);
  co_return Next::end;
}

bool has_body(RequestParser const& parser) {
  return parser.chunked() || parser.content_length_remaining().value_or(0) > 0;
}

// Hands the request to the visitor handler and sends its reply. The connection stays for the
// next request when both sides want it and the body was read (or swallowed) to its end.
awaitable<Next> answer(Session& s, RequestParser& parser) {
  auto& req = parser.get();
  RequestPace pace(*s.connection, s.limits.pace);
  ParserBody body(s.stream(), s.buffer, parser, pace, s.limits.io_timeout);
  SocketWatch watch(s.stream().socket());
  ConnectionGiveWay const give_way(s.connection, s.table);
  VisitorRequest request{req.method(), std::string_view(req.target().data(), req.target().size()), req,
                         s.connection->peer, body, &watch, &give_way};
  Reply reply = co_await handle_visitor_request(s.state, request);

  // A body whose read failed ends the connection without a drain: after the end of the stream
  // Asio waits for a readiness edge that never comes, so the drain would sit out the I/O timeout.
  bool close = !req.keep_alive() || s.table->stopping() || body.failed();
  if (!body.complete() && !close) {
    bool const drained = !body.waiting_for_continue() && co_await drain_body(body);
    close = !drained;
  }
  bool const unread = !body.complete();
  ReplyFraming const framing = framing_of(req, close, &pace);
  if (!co_await write_reply(s.stream(), reply, framing, s.limits)) co_return Next::end;
  if (!close) co_return Next::serve_next;
  // What is left is a courtesy to the client: it may give way to others.
  ConnectionTable::closing(*s.connection);
  boost::system::error_code ignored;
  if (unread)
    co_await lingering_close(s.stream(), body.declared_to_come());
  else
    s.stream().socket().shutdown(tcp::socket::shutdown_send, ignored);
  co_return Next::end;
}

// One request: its header read and checked, its place in the table taken, then answered. The
// parser is the caller's, so that it lives in the connection's frame and no request allocates one.
awaitable<Next> serve_request(Session& s, RequestParser& parser, bool first) {
  parser.header_limit(static_cast<std::uint32_t>(s.limits.header_limit));
  parser.body_limit(boost::none);  // each route decides how much body it takes
  s.stream().expires_at(std::chrono::steady_clock::now() + s.limits.header_timeout);
  std::size_t got = 0;  // the first bytes of the request: none when it was pipelined behind the last
  if (s.buffer.size() == 0) {
    s.buffer.shrink();
    // A client sends its next request once it has read the reply: a read now would find nothing
    // and cost a system call before the wait. After the thread's other ready work it often finds
    // the request.
    if (!first) co_await asio::post(s.stream().get_executor(), use_awaitable);
    auto [ec, n] = co_await s.stream().async_read_some(asio::buffer(s.first_bytes), asio::as_tuple(use_awaitable));
    if (ec) co_return Next::end;
    got = n;
  }

  // Header bytes may not take the room that requests in progress need.
  s.buffer.leave_free(s.limits.budget->capacity() / 4);
  HeaderRecorder header_bytes(s.buffer);
  std::string_view raw_header;
  HeaderOutcome const outcome = co_await read_request_header(
      s.stream(), header_bytes, parser, *s.table, std::string_view(s.first_bytes.data(), got), raw_header);
  if (outcome != HeaderOutcome::complete) {
    auto refusal = header_refusal(outcome);
    if (!refusal) co_return Next::end;
    ReplyFraming const framing{.close = true};
    co_return co_await answer_and_end(s, *refusal, framing);
  }
  s.buffer.leave_free(0);
  if (s.buffer.size() == 0) s.buffer.shrink();  // a download needs no read buffer

  auto& req = parser.get();
  auto refusal = framing_refusal(raw_header, req, parser.chunked());
  if (!refusal) refusal = settle_target(req);
  if (refusal) {
    ReplyFraming const framing{.close = true, .version = req.version()};
    co_return co_await answer_and_end(s, *refusal, framing);
  }

  auto const kind = request_kind(std::string_view(req.target().data(), req.target().size()), has_body(parser));
  auto const start = s.table->begin_request(*s.connection, kind);
  if (start == ConnectionTable::Start::go) co_return co_await answer(s, parser);
  if (start == ConnectionTable::Start::end) co_return Next::end;
  Reply busy = busy_reply();
  ReplyFraming const framing = framing_of(req, true);
  co_return co_await answer_and_end(s, busy, framing, parser.content_length_remaining().value_or(0));
}

}  // namespace

awaitable<void> run_http_session(std::shared_ptr<Connection> connection, std::shared_ptr<ServerState> state,
                                 std::shared_ptr<ConnectionTable> table, SessionLimits limits) {
  Session s{std::move(connection), std::move(state), std::move(table), std::move(limits)};
  for (bool first = true;; first = false) {
    if (!first && !s.table->await_request(*s.connection)) break;
    RequestParser parser;
    if (co_await serve_request(s, parser, first) == Next::end) break;
  }
  boost::system::error_code ignored;
  s.stream().socket().close(ignored);
}

}  // namespace vt::server
