// Malformed and hostile requests: each gets a plain refusal or a closed connection, never a
// crash or a stuck server.
#include "integration/live_server.hpp"
#include "support/browser_headers.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

// Each test gets a server on a fresh temporary folder holding a.txt with the single byte "a".
class HostileInput : public ::testing::Test {
 protected:
  HostileInput() {
    tree.file("a.txt", "a");
    server::ServerConfig c;
    c.folder = tree.root();
    server.emplace(io, c);
  }
  // A new connection that gets a.txt's one byte back shows the server survived whatever came
  // before.
  bool still_serves() { return request(server->port(), "GET", "/a.txt").body == "a"; }

  // Members are destroyed in reverse order. The server therefore stops while the io threads still
  // run and before its folder goes.
  IoThreads io;
  TempTree tree;
  std::optional<LiveServer> server;
};

TEST_F(HostileInput, MalformedRequestsAreRefused) {
  struct Case {
    std::string bytes;
    int status;
  };
  // A content length of -1 is 400, and a 70 KiB header line is 431. Undecodable percent-escapes in
  // the path give 404 rather than a refusal. Bad escapes in the query and raw high bytes in
  // accept-language still serve the root page with 200.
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
    // Several cases carry no connection: close, so the 5 s limit bounds how long send_raw waits
    // for the close.
    auto r = parse_response(send_raw(server->port(), bytes, std::chrono::seconds(5)));
    EXPECT_EQ(r.status, status);
  }
  EXPECT_TRUE(still_serves());
}

TEST_F(HostileInput, FramingThatAProxyCouldReadOtherwiseIsRefusedAndCloses) {
  // Each request hides a second one after a chunked end marker: a server that reads the body
  // length differently from a proxy in front of it would answer both.
  std::string const hidden = "0\r\n\r\nGET /a.txt HTTP/1.1\r\nhost: x\r\n\r\n";
  struct Case {
    char const* name;
    std::string head;
    int status;
  };
  // Every framing that two readers could take differently is 400. Only gzip followed by a final
  // chunked, a well-formed chain the server cannot decode, is 501.
  Case const cases[] = {
      {"unknown coding", "transfer-encoding: xchunked\r\n", 400},
      {"chunked not final", "transfer-encoding: chunked, identity\r\n", 400},
      {"gzip alone", "transfer-encoding: gzip\r\n", 400},
      {"chunked twice", "transfer-encoding: chunked, chunked\r\n", 400},
      {"chunked over two lines", "transfer-encoding: chunked\r\ntransfer-encoding: chunked\r\n", 400},
      {"coding we cannot undo", "transfer-encoding: gzip, chunked\r\n", 501},
      {"empty coding", "transfer-encoding: \r\n", 400},
      {"coding and length", "transfer-encoding: gzip\r\ncontent-length: 5\r\n", 400},
      {"length and chunked", "content-length: 5\r\ntransfer-encoding: chunked\r\n", 400},
      {"chunked and length", "transfer-encoding: chunked\r\ncontent-length: 5\r\n", 400},
      {"length list", "content-length: 5, 5\r\n", 400},
      {"length repeated", "content-length: 5\r\ncontent-length: 5\r\n", 400},
      {"lengths differ", "content-length: 5\r\ncontent-length: 6\r\n", 400},
      {"folded line", "x-note: one\r\n two\r\n", 400},
      {"folded coding", "transfer-encoding:\r\n\tchunked\r\n", 400},
      // Past the first read of the connection the header is parsed from its buffer, line by line.
      {"folded line after a browser's", browser_header_lines() + "x-note: one\r\n two\r\n", 400},
  };
  // Counts status lines: each response starts with "HTTP/1.", and a.txt's body "a" cannot add one.
  auto responses = [](std::string const& bytes) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = bytes.find("HTTP/1.", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  for (auto const& [name, head, status] : cases) {
    SCOPED_TRACE(name);
    // No connection: close is sent. The connection header checked below shows the server itself
    // ends the connection after the refusal.
    std::string const all = send_raw(server->port(), "POST /a.txt HTTP/1.1\r\nhost: x\r\n" + head + "\r\n" + hidden);
    auto const r = parse_response(all);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.header("connection"), "close");
    // Exactly one response means the GET hidden after the chunked end marker was never answered.
    EXPECT_EQ(responses(all), 1u);
  }
  // Chunked on HTTP/1.0, which has no chunked coding.
  std::string const old = send_raw(server->port(), "POST /a.txt HTTP/1.0\r\ntransfer-encoding: chunked\r\n\r\n" + hidden);
  EXPECT_EQ(parse_response(old).status, 400);
  EXPECT_EQ(responses(old), 1u);
  // Sound chunked framing still serves (coding names are case-insensitive).
  auto const sound = parse_response(send_raw(server->port(), "POST /a.txt HTTP/1.1\r\nhost: x\r\n"
                                                             "transfer-encoding: Chunked\r\nconnection: close\r\n\r\n"
                                                             "5\r\nhello\r\n0\r\n\r\n"));
  // The chunked body "hello" is consumed, and the POST to a file answers with the file's content.
  EXPECT_EQ(sound.status, 200);
  EXPECT_EQ(sound.body, "a");
  EXPECT_TRUE(still_serves());
}

// RFC 9112 section 3.2: an HTTP/1.1 request names its host in one Host line, and a target in
// absolute form is served by its path and query.
TEST_F(HostileInput, HostAndTargetFollowTheRequestLineRules) {
  struct Case {
    char const* why;
    std::string head;
    int status;
  };
  Case const cases[] = {
      {"HTTP/1.1 without Host", "GET /a.txt HTTP/1.1\r\n", 400},
      {"two Host lines", "GET /a.txt HTTP/1.1\r\nhost: x\r\nhost: x\r\n", 400},
      {"two Host lines on HTTP/1.0", "GET /a.txt HTTP/1.0\r\nhost: x\r\nhost: y\r\n", 400},
      {"a Host that is no host", "GET /a.txt HTTP/1.1\r\nhost: a b\r\n", 400},
      {"a Host with user information", "GET /a.txt HTTP/1.1\r\nhost: me@x\r\n", 400},
      {"a Host with a port that is no number", "GET /a.txt HTTP/1.1\r\nhost: x:8o\r\n", 400},
      {"HTTP/1.0 needs no Host", "GET /a.txt HTTP/1.0\r\n", 200},
      {"an empty Host names no authority", "GET /a.txt HTTP/1.1\r\nhost:\r\n", 200},
      {"Host with a port", "GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1:8080\r\n", 200},
      {"IPv6 Host", "GET /a.txt HTTP/1.1\r\nhost: [::1]:80\r\n", 200},
      {"absolute form", "GET http://evil/a.txt HTTP/1.1\r\nhost: x\r\n", 200},
      {"absolute form, scheme in capitals, a port", "GET HTTPS://evil:443/%61.txt HTTP/1.1\r\nhost: x\r\n", 200},
      {"absolute form on HTTP/1.0", "GET http://evil/a.txt HTTP/1.0\r\n", 200},
      {"absolute form without a path is the root", "GET http://evil?lang=de HTTP/1.1\r\nhost: x\r\n", 200},
      {"absolute form without a host", "GET http:///a.txt HTTP/1.1\r\nhost: x\r\n", 400},
      {"absolute form with user information", "GET http://me:pw@evil/a.txt HTTP/1.1\r\nhost: x\r\n", 400},
      {"absolute form of another scheme", "GET ftp://evil/a.txt HTTP/1.1\r\nhost: x\r\n", 400},
  };
  for (auto const& [why, head, status] : cases) {
    SCOPED_TRACE(why);
    auto const r = parse_response(send_raw(server->port(), head + "connection: close\r\n\r\n", std::chrono::seconds(5)));
    EXPECT_EQ(r.status, status);
    // Only the 200 cases compare bodies.
    if (status != 200) continue;
    // The one target with lang=de has no path, so it is the root, whose reply is an HTML page
    // rather than a.txt.
    if (head.find("lang=de") == std::string::npos) {
      EXPECT_EQ(r.body, "a");
    } else {
      EXPECT_NE(r.body.find("<html"), std::string::npos);
    }
  }

  // The authority of an absolute-form target stands in for the Host line: an upload from the
  // page it names is from the same origin.
  server::ServerConfig uploads;
  uploads.folder = tree.root();
  uploads.allow_uploads = true;
  LiveServer upload_server(io, uploads);
  auto const same = parse_response(send_raw(upload_server.port(), "POST http://elsewhere.example/__upload?name=b.txt HTTP/1.1\r\n"
                                                                  "host: 127.0.0.1\r\norigin: http://elsewhere.example\r\n"
                                                                  "content-length: 1\r\nconnection: close\r\n\r\nb"));
  EXPECT_EQ(same.status, 200) << same.body;
  EXPECT_TRUE(still_serves());
}

TEST_F(HostileInput, AStalledClientDoesNotHoldUpOthers) {
  asio::io_context client_io;
  std::vector<asio::ip::tcp::socket> stalled;
  // Fifty connections each send only the start of a header and never finish it. The vector keeps
  // them all open while a new client is served.
  for (int i = 0; i < 50; ++i) {
    stalled.emplace_back(client_io);
    stalled.back().connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
    asio::write(stalled.back(), asio::buffer(std::string("GET /a.txt HTTP/1.1\r\nhost: x\r\n")));
  }
  EXPECT_TRUE(still_serves());
  // A request body that never arrives blocks only its own connection.
  asio::ip::tcp::socket half(client_io);
  half.connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  // The header promises 100 body bytes but only two follow, so this connection waits for a body
  // that never arrives.
  asio::write(half, asio::buffer(std::string("POST /__auth HTTP/1.1\r\nhost: x\r\ncontent-length: 100\r\n\r\nco")));
  EXPECT_TRUE(still_serves());
}

TEST_F(HostileInput, KeepAliveServesManyRequestsOnOneConnection) {
  std::string pipeline;
  // Twenty keep-alive requests are sent back to back on one connection; the last of the 21 closes
  // it.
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
  // The 1000-byte body must be skipped by its content-length exactly, or the GET after it would be
  // read from the middle of the Bs.
  std::string const req = "POST /a.txt HTTP/1.1\r\nhost: x\r\ncontent-length: 1000\r\n\r\n" + body +
                          "GET /a.txt HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  std::string const all = send_raw(server->port(), req);
  std::size_t count = 0;
  for (std::size_t at = 0; (at = all.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace vt::test
