/*
 * Waits until a connection's client has left.
 */
#include "server/client_watch.hpp"

namespace vt::server {

using tcp = asio::ip::tcp;

awaitable<void> SocketWatch::closed() {
  auto [ready] = co_await socket_.async_wait(tcp::socket::wait_read, asio::as_tuple(use_awaitable));
  if (ready) co_return;  // cancelled, or the socket failed
  boost::system::error_code ec;
  // Readable with nothing buffered is the end of stream.
  if (socket_.available(ec) == 0 || ec) co_return;
  co_await socket_.async_wait(tcp::socket::wait_error, asio::as_tuple(use_awaitable));
}

}  // namespace vt::server
