/*
 * Reads the rest of a request body of known length without the parser. Bytes the session buffer
 * already holds are handed out first, then bytes come straight from the socket, either copied into
 * the caller's span or spliced into a pipe. `remaining_` counts down with every byte handed out
 * from either source, so no read goes past the body into a pipelined next request. When the socket
 * has nothing yet, splicing waits for it with a one-byte peek raced against the time-out.
 */
#include "server/connection/socket_body.hpp"

#include <algorithm>
#include <cstring>
#include <variant>

namespace vt::server {

namespace {

// Clamps a wanted size to the body bytes left, compared in 64 bits so a large remainder is not cut
// short first; e.g. want 16384 with 100 remaining gives 100.
std::size_t capped(std::size_t want, std::uint64_t remaining) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(want, remaining));
}

}  // namespace

std::span<char const> SocketBody::read_ahead(std::size_t max) const {
  auto const data = buffer_.data();
  // Bounded by both the held bytes and `remaining_`, so held bytes of a next request stay in the
  // buffer.
  return {static_cast<char const*>(data.data()), capped(std::min(max, data.size()), remaining_)};
}

void SocketBody::consume_ahead(std::size_t n) {
  buffer_.consume(n);
  remaining_ -= n;
}

awaitable<Result<std::size_t>> SocketBody::read_some(std::span<char> out) {
  std::size_t const want = capped(out.size(), remaining_);
  if (want == 0) co_return std::size_t{0};
  // Held bytes are returned alone, even fewer than asked, with no socket read added.
  if (auto ahead = read_ahead(want); !ahead.empty()) {
    std::memcpy(out.data(), ahead.data(), ahead.size());
    consume_ahead(ahead.size());
    co_return ahead.size();
  }
  stream_.expires_after(timeout_);
  auto [ec, n] = co_await stream_.async_read_some(asio::buffer(out.data(), want), asio::as_tuple(use_awaitable));
  if (ec) co_return fail(ec.message());
  remaining_ -= n;
  co_return n;
}

awaitable<Result<std::size_t>> SocketBody::splice_some(platform::BodyPipe& pipe, std::size_t max) {
  std::size_t const want = capped(max, remaining_);
  if (want == 0) co_return std::size_t{0};
  if (auto ahead = read_ahead(want); !ahead.empty()) {
    auto n = pipe.fill_from_memory(ahead);
    if (!n) co_return fail(n.error().message());
    consume_ahead(*n);
    co_return *n;
  }
  for (;;) {
    auto n = pipe.fill_from_socket(stream_.socket().native_handle(), want);
    // A splice of zero bytes from the socket means the peer closed mid-body.
    if (n && *n == 0) co_return fail("the connection closed before the body's end");
    if (n) {
      remaining_ -= *n;
      co_return *n;
    }
    if (n.error() != std::errc::operation_would_block) co_return fail(n.error().message());
    // A full pipe returns 0 instead of waiting, so the caller can empty it first.
    if (pipe.full()) co_return std::size_t{0};
    if (auto ready = co_await wait_readable(); !ready) co_return ready.error();
  }
}

// A one-byte peek, not a bare readiness wait: Asio tries a read before it waits, so bytes that
// arrived since the last splice are seen at once whichever thread polls the socket.
awaitable<Result<void>> SocketBody::wait_readable() {
  using namespace asio::experimental::awaitable_operators;
  char byte = 0;
  asio::steady_timer timer(stream_.get_executor(), timeout_);
  auto done = co_await (stream_.socket().async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek,
                                                       asio::as_tuple(use_awaitable)) ||
                        timer.async_wait(asio::as_tuple(use_awaitable)));
  // Index 1 means the timer finished first and the peek was cancelled.
  if (done.index() == 1) co_return fail("no body bytes came within the time-out");
  auto const [ec, n] = std::get<0>(done);
  // At the end of the stream the next splice says so; other errors end the body here.
  if (ec && ec != asio::error::eof) co_return fail(ec.message());
  co_return Result<void>{};
}

}  // namespace vt::server
