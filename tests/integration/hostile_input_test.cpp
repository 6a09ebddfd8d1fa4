// Malformed and hostile requests: each gets a plain refusal or a closed connection, never a
// crash or a stuck server.
#include "integration/live_server.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

class HostileInput : public ::testing::Test {
 protected:
  HostileInput() {
    tree.file("a.txt", "a");
    server::ServerConfig c;
    c.folder = tree.root();
    server.emplace(io, c);
  }
  bool still_serves() { return request(server->port(), "GET", "/a.txt").body == "a"; }

  IoThreads io;
  TempTree tree;
  std::optional<LiveServer> server;
};

TEST_F(HostileInput, MalformedRequestsAreRefused) {
  struct Case {
    std::string bytes;
    int status;
  };
  Case const cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"GET /a.txt HTTP/9.9\r\n\r\n", 400},
      {"GET /a.txt HTTP/1.1\r\nbad header\r\n\r\n", 400},
      {"GET /a.txt HTTP/1.1\r\ncontent-length: -1\r\n\r\n", 400},
      {"GET /a.txt HTTP/1.1\r\nhost: x\r\nx: " + std::string(70 * 1024, 'h') + "\r\n\r\n", 431},
      {"GET /%ff%fe%C0%80 HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n", 404},
      {"GET /?lang=%ff&path=%%% HTTP/1.1\r\nhost: x\r\naccept-language: \xff\xfe\r\nconnection: close\r\n\r\n", 200},
  };
  for (auto const& [bytes, status] : cases) {
    SCOPED_TRACE(bytes.substr(0, 60));
    auto r = parse_response(send_raw(server->port(), bytes, std::chrono::seconds(5)));
    EXPECT_EQ(r.status, status);
  }
  EXPECT_TRUE(still_serves());
}

TEST_F(HostileInput, AStalledClientDoesNotHoldUpOthers) {
  asio::io_context client_io;
  std::vector<asio::ip::tcp::socket> stalled;
  for (int i = 0; i < 50; ++i) {
    stalled.emplace_back(client_io);
    stalled.back().connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
    asio::write(stalled.back(), asio::buffer(std::string("GET /a.txt HTTP/1.1\r\nhost: x\r\n")));
  }
  EXPECT_TRUE(still_serves());
  // A request body that never arrives blocks only its own connection.
  asio::ip::tcp::socket half(client_io);
  half.connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  asio::write(half, asio::buffer(std::string("POST /__auth HTTP/1.1\r\nhost: x\r\ncontent-length: 100\r\n\r\nco")));
  EXPECT_TRUE(still_serves());
}

TEST_F(HostileInput, KeepAliveServesManyRequestsOnOneConnection) {
  std::string pipeline;
  for (int i = 0; i < 20; ++i) pipeline += "GET /a.txt HTTP/1.1\r\nhost: x\r\n\r\n";
  pipeline += "GET /a.txt HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  std::string const all = send_raw(server->port(), pipeline);
  std::size_t count = 0;
  for (std::size_t at = 0; (at = all.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 21u);
}

TEST_F(HostileInput, AnUnreadBodyDoesNotDesynchroniseTheConnection) {
  // POST to a file: the body is never read; the next request on the connection must still parse.
  std::string const body(1000, 'B');
  std::string const req = "POST /a.txt HTTP/1.1\r\nhost: x\r\ncontent-length: 1000\r\n\r\n" + body +
                          "GET /a.txt HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  std::string const all = send_raw(server->port(), req);
  std::size_t count = 0;
  for (std::size_t at = 0; (at = all.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace vt::test
