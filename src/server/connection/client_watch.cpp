#include "server/connection/client_watch.hpp"

#include "platform/tcp_progress.hpp"

#include <chrono>

namespace vt::server {

using tcp = asio::ip::tcp;

// A peek, not a wait for readability: the reactor may still hold the readiness that the request's
// own arrival raised (the session read the request at once, without it), and a wait would end on
// that with nothing to read, like a client gone. A peek that finds nothing waits on, so it ends
// only at the end of the stream, on an error, or with a byte the client really sent.
awaitable<void> SocketWatch::closed() {
  char byte = 0;
  auto [ec, n] = co_await socket_.async_receive(asio::buffer(&byte, 1), tcp::socket::message_peek,
                                                asio::as_tuple(use_awaitable));
  // A kernel short of memory for the peek says nothing about the client: only a hang-up or a
  // reset counts from then on, as after a byte.
  bool const peek_failed = ec == asio::error::no_memory || ec == asio::error::no_buffer_space;
  if (ec ? !peek_failed : n == 0) co_return;  // gone (end of stream, reset), or cancelled
  // Bytes wait unread (a pipelined request, a body the route reads later): a reset or a hang-up
  // still ends the watch at once, but the end of the client's side lies behind those bytes,
  // where only the socket's state shows it (a wait for readability would end at once, on them).
  constexpr auto kLookAgain = std::chrono::seconds(1);
  asio::steady_timer look(socket_.get_executor());
  for (;;) {
    using namespace asio::experimental::awaitable_operators;
    look.expires_after(kLookAgain);
    auto const woke = co_await (socket_.async_wait(tcp::socket::wait_error, asio::as_tuple(use_awaitable)) ||
                                look.async_wait(asio::as_tuple(use_awaitable)));
    bool const looked = woke.index() == 1 && !std::get<0>(std::get<1>(woke));
    if (!looked || platform::tcp_peer_ended(socket_.native_handle())) co_return;  // gone, or cancelled
  }
}

// Weak: a hook may outlive the server (a download's permit goes back on the blocking pool), and
// neither the table nor a socket may be destroyed after the I/O context that runs them.
std::function<bool()> ConnectionGiveWay::hook() const {
  return [connection = std::weak_ptr(connection_), table = std::weak_ptr(table_)] {
    auto const c = connection.lock();
    auto const t = table.lock();
    return c && t && t->close_if_yielding(*c);
  };
}

}  // namespace vt::server
