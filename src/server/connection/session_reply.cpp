#include "server/connection/session_reply.hpp"

#include "server/connection/reply_send.hpp"
#include "server/connection/request.hpp"

#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace vt::server {

namespace {

using tcp = asio::ip::tcp;

bool has_line_break(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

// The status line and header block, with content-length and the connection header the framing
// asks for; a header whose name or value would split the block is left out.
std::string serialize_head(Reply const& reply, ReplyFraming const& framing) {
  std::string head;
  head.reserve(256);
  head += framing.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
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
  if (framing.close)
    head += "connection: close\r\n";
  else if (framing.version == 10)
    head += "connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

awaitable<bool> write_reply(boost::beast::tcp_stream& stream, Reply& reply, ReplyFraming const& framing,
                            SessionLimits const& limits) {
  std::string const head = serialize_head(reply, framing);
  // The header and the first body bytes leave in one write: a header sent alone would wait for
  // the client's delayed acknowledgement before the body follows.
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  ProgressWatch watch(stream.socket(), limits.io_timeout, framing.pace);
  if (framing.head_only) co_return co_await send_all(stream.socket(), std::move(buffers), watch);
  if (reply.pieces) co_return co_await send_pieced_body(stream.socket(), std::move(buffers), *reply.pieces, watch);
  if (!reply.stream) buffers.push_back(asio::buffer(reply.body));
  if (reply.stream) add_net_pieces(buffers, reply.stream->prefetched.data(), reply.stream->prefetched.size());
  if (!co_await send_all(stream.socket(), std::move(buffers), watch)) co_return false;
  if (!reply.stream) co_return true;
  co_return co_await send_file_body(stream.socket(), *reply.stream, limits, watch);
}

void answer_at_once(tcp::socket& socket, Reply const& reply) {
  std::string bytes = serialize_head(reply, ReplyFraming{.close = true});
  bytes += reply.body;
  int const fd = socket.native_handle();
  (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Unread bytes would turn the close into a reset, which may destroy the answer on its way.
  std::array<char, 16 * 1024> scratch;
  for (int reads = 0; reads < 4 && ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT) > 0; ++reads) {
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Closing with unread data resets the connection, and a reset that reaches the client while it
// is still sending its body destroys the reply before the client has read it (it sees "broken
// pipe" instead). So a body the client declared is taken to its end; anything else (no declared
// length, a header that failed) for a moment.
awaitable<void> lingering_close(boost::beast::tcp_stream& stream, std::uint64_t declared_to_come) {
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

}  // namespace vt::server
