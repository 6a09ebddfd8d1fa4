#include "server/connection/http_session.hpp"

#include "server/connection/client_watch.hpp"
#include "server/failure_status.hpp"
#include "server/connection/request.hpp"
#include "server/connection/request_framing.hpp"
#include "server/files/reserved_routes.hpp"
#include "server/files/routing.hpp"
#include "server/connection/session_body.hpp"
#include "server/connection/session_buffer.hpp"
#include "server/connection/session_header.hpp"
#include "server/connection/session_reply.hpp"
#include "server/connection/wait_deadline.hpp"

#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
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
  SessionBuffer buffer{limits.budget, &connection->memory_held};
  // A connection waiting for its next request holds no buffer from the budget: its first bytes
  // are read here, and most requests arrive whole in that one read.
  std::array<char, 512> first_bytes{};
  WaitDeadline wait_deadline{connection->stream.socket()};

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

// The connection's last reply, then a lingering close over what the client may still send. A
// connection of the table may give way from the answer on: it waits only for its client.
awaitable<void> answer_and_close(boost::beast::tcp_stream& stream, Reply& reply, ReplyFraming const& framing,
                                 SessionLimits const& limits, std::uint64_t declared_to_come = 0,
                                 Connection* in_table = nullptr) {
  bool const sent = co_await write_reply(stream, reply, framing, limits);
  if (in_table) ConnectionTable::closing(*in_table);
  if (sent) co_await lingering_close(stream, declared_to_come);
}

awaitable<Next> answer_and_end(Session& s, Reply& reply, ReplyFraming const& framing,
                               std::uint64_t declared_to_come = 0) {
  co_await answer_and_close(s.stream(), reply, framing, s.limits, declared_to_come, s.connection.get());
  co_return Next::end;
}

// A request's room in the connection table.
class SessionRoom final : public RequestRoom {
 public:
  SessionRoom(ConnectionTable& table, Connection& connection) : table_(table), connection_(connection) {}

  bool hold(std::size_t descriptors) override { return table_.hold(connection_, descriptors); }
  void client_waits() override {
    waited_ = true;
    table_.hold(connection_, 0);
    connection_.yields_from(Connection::first_in_line(ConnectionClock::now()));
  }
  bool wait_ends(std::size_t descriptors) override {
    if (!table_.hold(connection_, descriptors)) return false;
    connection_.yields_from(Connection::never());
    return true;
  }
  bool waited() const { return waited_; }

 private:
  ConnectionTable& table_;
  Connection& connection_;
  bool waited_ = false;
};

// Hands the request to the visitor handler and sends its reply. The connection stays for the
// next request when both sides want it and the body was read (or swallowed) to its end.
awaitable<Next> answer(Session& s, RequestParser& parser) {
  auto& req = parser.get();
  RequestPace pace(*s.connection, s.limits.pace);
  ParserBody body(s.stream(), s.buffer, parser, pace, s.limits.io_timeout);
  SocketWatch watch(s.stream().socket());
  SessionRoom room(*s.table, *s.connection);
  ConnectionGiveWay const give_way(s.connection, s.table);
  VisitorRequest request{req.method(), std::string_view(req.target().data(), req.target().size()), req,
                         s.connection->peer, body, *s.limits.bulk_budget, &watch, &room, &give_way};
  Reply reply = co_await handle_visitor_request(s.state, request);

  // A body whose read failed ends the connection without a drain: after the end of the stream
  // Asio waits for a readiness edge that never comes, so the drain would sit out the I/O timeout.
  // A client kept waiting for its turn may have given its body up: not drained, only lingered over.
  bool close = !req.keep_alive() || s.table->stopping() || body.failed() || (room.waited() && !body.complete());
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

// What is missing of the request is the client's to send: the connection waits for it and may give
// way to others. A new connection only once the grace a client has to begin sending is over: a
// browser sends its first request as soon as it is connected, but on a busy machine that request
// may follow the task's first look, and the connection must not be shed unanswered. A connection
// kept open after a reply may give way at once, as clients expect of an idle one.
void client_to_send(Session& s, bool first) {
  auto const now = ConnectionClock::now();
  s.connection->yields_from(first ? now + s.limits.pace.grace : now);
}

// The first bytes of a request. A new connection's are read at once when they are there (as
// they often are, and then without a wait); when they are not, the client has had its turn to
// send, and from then on the connection waits for it. A kept-alive connection looks and waits in
// one step, the read Asio tries before it waits: a look of our own would find nothing as a rule
// (the client sends once it has read the reply) and cost a system call on every request. It may
// give way from the moment it looks: a request found then is one that arrived as it gave way,
// told to come back. Nothing when the client is gone.
awaitable<std::optional<std::size_t>> read_first_bytes(Session& s, bool first, ConnectionClock::time_point deadline) {
  auto& socket = s.stream().socket();
  if (first) {
    ssize_t const n = ::recv(socket.native_handle(), s.first_bytes.data(), s.first_bytes.size(), MSG_DONTWAIT);
    if (n > 0) co_return static_cast<std::size_t>(n);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return std::nullopt;
  }
  client_to_send(s, first);
  s.wait_deadline.begin(deadline);
  auto [ec, got] = co_await socket.async_read_some(asio::buffer(s.first_bytes), asio::as_tuple(use_awaitable));
  if (ec) co_return std::nullopt;
  co_return got;
}

// One request: its header read and checked, its place in the table taken, then answered. The
// parser is the caller's, so that it lives in the connection's frame and no request allocates one.
awaitable<Next> serve_request(Session& s, RequestParser& parser, bool first) {
  parser.body_limit(boost::none);  // each route decides how much body it takes
  auto const deadline = ConnectionClock::now() + s.limits.header_timeout;
  std::size_t got = 0;  // the first bytes of the request: none when it was pipelined behind the last
  bool looked = false;  // the connection may give way already
  if (s.buffer.size() == 0) {
    s.buffer.shrink();
    // No yield to the thread's other work before the read: it seldom lets the next request
    // arrive, and a thread with nothing else to do pays for it with a poll of its sockets.
    auto const n = co_await read_first_bytes(s, first, deadline);
    if (!n) co_return Next::end;
    got = *n;
    looked = !first;
  }
  std::string_view const first_bytes(s.first_bytes.data(), got);
  // Unless the header is at hand whole, what is missing is the client's to send: the connection
  // waits for it. (Bytes left from the last request were read when it had its turn.)
  bool const whole = got > 0 && first_bytes.find("\r\n\r\n") != std::string_view::npos;
  if (!whole && !looked) client_to_send(s, first);
  // The rest of the header is read within the same deadline.
  if (!whole) s.wait_deadline.begin(deadline);

  // Unfinished headers leave room for the bodies of requests in progress to start from.
  s.buffer.leave_free(s.limits.budget->capacity() / 8);
  HeaderRecorder record(s.buffer, s.limits.header_limit);
  HeaderRead const read{*s.connection, *s.table, s.buffer, parser, record};
  HeaderOutcome const outcome = co_await read_request_header(read, first_bytes);
  s.wait_deadline.end();
  if (outcome != HeaderOutcome::complete) {
    auto refusal = header_refusal(outcome);
    if (!refusal) co_return Next::end;
    ReplyFraming const framing{.close = true};
    co_return co_await answer_and_end(s, *refusal, framing);
  }
  s.buffer.leave_free(0);
  if (s.buffer.size() == 0) s.buffer.shrink();  // a download needs no read buffer

  auto& req = parser.get();
  auto refusal = framing_refusal(record.folded(), req, parser.chunked());
  if (!refusal) refusal = settle_target(req);
  if (refusal) {
    ReplyFraming const framing{.close = true, .version = req.version()};
    co_return co_await answer_and_end(s, *refusal, framing);
  }

  auto const holding = route_holding(std::string_view(req.target().data(), req.target().size()));
  // No place for it, or the connection gave way while its request arrived, or the server stops:
  // the request reached us whole, so it is told to come back rather than dropped.
  if (s.table->begin_request(*s.connection, holding) == ConnectionTable::Start::go) co_return co_await answer(s, parser);
  Reply busy = busy_reply();
  ReplyFraming const framing = framing_of(req, true);
  co_return co_await answer_and_end(s, busy, framing, parser.content_length_remaining().value_or(0));
}

}  // namespace

awaitable<void> refuse_connection(tcp::socket socket, SessionLimits limits) {
  boost::beast::tcp_stream stream(std::move(socket));
  Reply busy = busy_reply();
  // Nothing of the request is read first: a client that has not sent it yet would hold the
  // descriptor for as long as it likes. It finds the answer once it has sent, and the lingering
  // close takes what it sent, so that the close does not reset the answer.
  ReplyFraming const framing{.close = true};
  co_await answer_and_close(stream, busy, framing, limits);
  co_return;
}

void refuse_connection_at_once(tcp::socket socket) { answer_at_once(socket, busy_reply()); }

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
