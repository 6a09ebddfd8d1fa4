// The watch that tells a long route (a thumbnail, an archive) its visitor has gone, on a real
// loopback connection driven one handler at a time, so the reactor's order is the test's.
#include "server/connection/client_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vt::test {
namespace {

using tcp = asio::ip::tcp;

constexpr std::string_view kRequest = "GET /__thumb?path=p.jpg HTTP/1.1\r\nhost: x\r\n\r\n";

// One connection whose request the server side has read, the way a session reads it: at once,
// without waiting for the reactor, which may still hold the readiness that the request's arrival
// raised and hand it to the next wait on the socket.
class WatchedConnection {
  asio::io_context ioc_;  // first: everything below is on it

 public:
  WatchedConnection() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    client.connect(acceptor_.local_endpoint());
    acceptor_.accept(server_);
    asio::write(client, asio::buffer(kRequest));
    server_.wait(tcp::socket::wait_read);  // arrived: the reactor's next look reports it
    // The reactor looks first, then the watch starts, its request read, before that report is
    // handled: the order of a busy session whose thread lost the processor after the look.
    asio::co_spawn(ioc_, watch(), asio::detached);
    ioc_.run_one();
    EXPECT_TRUE(watching_);
  }

  // Runs what is ready now, the reactor's reports included; true once the watch saw the client go.
  bool gone_now() {
    while (ioc_.poll() > 0) {
    }
    return gone_;
  }
  // Waits until bytes the client sent after its request have arrived.
  void more_arrived() { server_.wait(tcp::socket::wait_read); }
  // Waits (bounded: only a failing test waits it out) for the watch to end.
  bool gone_eventually() {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone_ && std::chrono::steady_clock::now() < deadline) ioc_.run_one_until(deadline);
    return gone_;
  }

  tcp::socket client{ioc_};

 private:
  awaitable<void> watch() {
    std::string request(kRequest.size(), '\0');
    asio::read(server_, asio::buffer(request));
    watching_ = request == kRequest;
    server::SocketWatch socket_watch(server_);
    co_await socket_watch.closed();
    gone_ = true;
  }

  tcp::acceptor acceptor_{ioc_};
  tcp::socket server_{ioc_};
  bool watching_ = false;
  bool gone_ = false;
};

// A readiness reported for bytes already read is no sign of a client gone: taken for one, it
// refused a thumbnail its visitor still waited for.
TEST(SocketWatch, StaysWhileTheClientStaysAndEndsWhenItLeaves) {
  enum class Leaves { half_close, close, reset };
  for (Leaves const how : {Leaves::half_close, Leaves::close, Leaves::reset}) {
    SCOPED_TRACE(static_cast<int>(how));
    WatchedConnection c;
    ASSERT_FALSE(c.gone_now());
    boost::system::error_code ignored;
    if (how == Leaves::half_close) c.client.shutdown(tcp::socket::shutdown_send, ignored);
    if (how == Leaves::reset) c.client.set_option(asio::socket_base::linger(true, 0), ignored);
    if (how != Leaves::half_close) c.client.close(ignored);
    EXPECT_TRUE(c.gone_eventually());
  }
}

// Bytes the client sends after its request (a pipelined one, a body) mean it is still there; it
// goes when it resets or ends its side, which lies behind those bytes.
TEST(SocketWatch, PipelinedBytesKeepTheWatchUntilTheClientLeaves) {
  for (bool const reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "end of its side");
    WatchedConnection c;
    asio::write(c.client, asio::buffer(kRequest));
    c.more_arrived();
    ASSERT_FALSE(c.gone_now());
    boost::system::error_code ignored;
    if (reset) {
      c.client.set_option(asio::socket_base::linger(true, 0), ignored);
      c.client.close(ignored);
    } else {
      c.client.shutdown(tcp::socket::shutdown_send, ignored);
    }
    EXPECT_TRUE(c.gone_eventually());
  }
}

}  // namespace
}  // namespace vt::test
