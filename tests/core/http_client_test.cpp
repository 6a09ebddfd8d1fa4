// The shared HTTP client against a scripted loopback peer that answers with exact bytes, so every
// rule about what the client sends, follows, keeps and gives up on shows on the wire.
#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace vt {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One connection at a time on a blocking socket in its own thread: reads a request (header and a
// content-length body), records it, writes `reply`, then closes or, with `hold`, keeps silent
// until the client goes away.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::string reply, bool hold = false)
      : reply_(std::move(reply)), hold_(hold), acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    // A blocking accept is not woken by a close from another thread; a last connection wakes it.
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket waker(ioc_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  std::vector<std::string> const& requests() const { return requests_; }

 private:
  void serve() {
    boost::system::error_code ec;
    while (true) {
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      requests_.push_back(read_request(socket));
      asio::write(socket, asio::buffer(reply_), ec);
      if (hold_) {
        char byte;
        socket.read_some(asio::buffer(&byte, 1), ec);  // until the client gives up
      }
    }
  }
  static std::string read_request(tcp::socket& socket) {
    std::string data;
    boost::system::error_code ec;
    asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    auto const header_end = data.find("\r\n\r\n") + 4;
    std::string lower = data;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto const length_at = lower.find("content-length: ");
    std::size_t length = 0;
    if (length_at != std::string::npos && length_at < header_end) length = std::stoul(data.substr(length_at + 16));
    if (data.size() < header_end + length)
      asio::read(socket, asio::dynamic_buffer(data), asio::transfer_exactly(header_end + length - data.size()), ec);
    return data;
  }

  std::string reply_;
  bool hold_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::string> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

Result<HttpResponse> send(HttpRequest request) {
  auto client = make_http_client();
  EXPECT_TRUE(client.has_value());
  asio::io_context ioc;
  std::optional<Result<HttpResponse>> out;
  asio::co_spawn(ioc, http_request(*client, std::move(request)), [&](std::exception_ptr e, Result<HttpResponse> r) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(r));
  });
  ioc.run();
  return std::move(*out);
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, ARedirectReachesTheCallerUnfollowedWithItsLocation) {
  ScriptedPeer peer("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  auto const response = send(get(peer.url("/start")));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(first_header(*response, "location"), "/elsewhere");
  EXPECT_TRUE(response->body_complete);
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(HttpClient, SendsTheRequestAsGivenWithHostAndLengthAndNoStoredCookie) {
  ScriptedPeer peer("HTTP/1.1 200 OK\r\nSet-Cookie: jar=1\r\nContent-Length: 2\r\n\r\nok");
  HttpRequest post = get(peer.url("/__auth?x=%C3%A9&y"));
  post.method = "POST";
  post.headers = {{"X-File-Name", "a b.txt"}};
  ASSERT_TRUE(send(post).has_value());
  HttpRequest empty_post = get(peer.url("/again"));
  empty_post.method = "POST";
  ASSERT_TRUE(send(empty_post).has_value());

  ASSERT_EQ(peer.requests().size(), 2u);
  std::string const& first = peer.requests()[0];
  EXPECT_TRUE(first.starts_with("POST /__auth?x=%C3%A9&y HTTP/1.1\r\n")) << first;
  EXPECT_NE(first.find("\r\nHost: " + peer.url("").substr(7) + "\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\r\nX-File-Name: a b.txt\r\n"), std::string::npos) << first;
  std::string const& second = peer.requests()[1];
  EXPECT_NE(second.find("\r\nContent-Length: 0\r\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("jar=1"), std::string::npos) << "no cookie jar: " << second;
}

TEST(HttpClient, HeadersKeepTheirOrderAndOnlyVisibleAsciiReadsAsText) {
  ScriptedPeer peer(
      "HTTP/1.1 200 OK\r\nSet-Cookie: first=1; Path=/\r\nSET-COOKIE: second=2\r\n"
      "X-Tab: a\tb\r\nX-Latin: caf\xC3\xA9\r\nContent-Length: 0\r\n\r\n");
  auto const response = send(get(peer.url()));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  ASSERT_GE(response->headers.size(), 2u);
  EXPECT_EQ(response->headers[0], (std::pair<std::string, std::string>{"set-cookie", "first=1; Path=/"}));
  EXPECT_EQ(response->headers[1], (std::pair<std::string, std::string>{"set-cookie", "second=2"}));
  EXPECT_EQ(header_text(*response, "set-cookie"), "first=1; Path=/");
  EXPECT_EQ(header_text(*response, "x-tab"), "a\tb");
  EXPECT_EQ(header_text(*response, "x-latin"), "");
  EXPECT_EQ(first_header(*response, "x-latin"), "caf\xC3\xA9");
  EXPECT_EQ(header_text(*response, "x-missing"), "");
}

TEST(HttpClient, ABodyThatDoesNotArriveWholeIsEmptyButTheAnswerStands) {
  struct Case {
    char const* what;
    char const* reply;
    bool hold;
    std::size_t limit;
  };
  std::array const cases{
      Case{"connection closed early", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", false, 1000},
      Case{"deadline mid-body", "HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n\r\nstalls", true, 1000},
      Case{"declared length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n01234567890123456789",
           false, 10},
      Case{"unframed body over the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n01234567890123456789",
           false, 10},
  };
  for (auto const& [what, reply, hold, limit] : cases) {
    SCOPED_TRACE(what);
    // Only the held body waits for the deadline; the others end by the peer, however busy the
    // machine. A deadline that passed before the header arrived says nothing about the body: that
    // round was slowed, and the next one waits twice as long.
    Result<HttpResponse> response = fail("not sent");
    std::chrono::milliseconds timeout = hold ? 1s : 30s;
    for (int round = 0; round < (hold ? 5 : 1) && !response.has_value(); ++round, timeout *= 2) {
      ScriptedPeer peer(reply, hold);
      HttpRequest request = get(peer.url());
      request.timeout = timeout;
      request.body_limit = limit;
      response = send(request);
    }
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_NE(response->status, 0);
    EXPECT_FALSE(response->body_complete);
    EXPECT_EQ(response->body, "");
  }
}

TEST(HttpClient, ABodyEndedByTheConnectionCloseIsComplete) {
  ScriptedPeer peer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
  auto const response = send(get(peer.url()));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_TRUE(response->body_complete);
  EXPECT_EQ(response->body, "until the end");
}

// Beside the short request runs one whose deadline is an hour away, started first: a deadline
// other than the request's own (a fixed one, or none at all) cannot end the short one while the
// long one still waits.
TEST(HttpClient, NoAnswerWithinTheDeadlineIsATransportFailure) {
  ScriptedPeer silent("", true);
  ScriptedPeer also_silent("", true);
  auto client = make_http_client();
  ASSERT_TRUE(client.has_value());
  HttpRequest long_wait = get(also_silent.url());
  long_wait.timeout = 1h;
  HttpRequest short_wait = get(silent.url());
  short_wait.timeout = 300ms;
  std::optional<Result<HttpResponse>> long_result;
  std::optional<Result<HttpResponse>> short_result;
  asio::io_context ioc;  // goes first, with the long request, so the peers see their clients leave
  asio::co_spawn(ioc, http_request(*client, long_wait), [&](std::exception_ptr e, Result<HttpResponse> r) {
    if (e) std::rethrow_exception(e);
    long_result.emplace(std::move(r));
  });
  asio::co_spawn(ioc, http_request(*client, short_wait), [&](std::exception_ptr e, Result<HttpResponse> r) {
    if (e) std::rethrow_exception(e);
    short_result.emplace(std::move(r));
    ioc.stop();
  });
  ioc.run_for(5min);  // guards only against a hang: without a deadline the short one never ends
  ASSERT_TRUE(short_result.has_value()) << "the short request never ended";
  EXPECT_FALSE(long_result.has_value()) << "the long request ended first: not by its own deadline";
  ASSERT_FALSE(short_result->has_value());
  EXPECT_EQ(short_result->error().text, "no answer: timed out after 300 ms");
}

TEST(HttpClient, UnusableAddressesFailWithAText) {
  std::string closed_port_url;
  {
    ScriptedPeer peer("");
    closed_port_url = peer.url();
  }
  for (std::string const& url : {closed_port_url, std::string("ftp://127.0.0.1/"), std::string("not a url"),
                                std::string("http:///no-host")}) {
    SCOPED_TRACE(url);
    auto const response = send(get(url));
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().text.empty());
  }
}

}  // namespace
}  // namespace vt
