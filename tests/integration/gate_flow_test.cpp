// The access gate over HTTP: code page, /__auth, the cookie, the limiter and the body limit.
#include "integration/live_server.hpp"
#include "support/browser_headers.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

std::uint32_t global_count(server::ServerState& state) {
  return state.limiter.with_counts([](auto const& counts) { return counts.global_count; });
}

// What a desktop browser sends with the code form besides the form's own headers, about 800
// bytes, more than one read of the connection; no cookie: each test says which session it has.
std::string form_post_headers() { return "origin: http://127.0.0.1\r\n" + browser_header_lines(""); }

class GateFlow : public ::testing::Test {
 protected:
  GateFlow() {
    tree.file("a.txt", "a");
    server::ServerConfig c;
    c.folder = tree.root();
    c.access_code = "123456";
    server.emplace(io, c);
  }
  std::uint16_t port() { return server->port(); }
  RawResponse auth(std::string const& body, std::string const& query = {}, std::string const& headers = {}) {
    return request(port(), "POST", "/__auth" + query,
                   "content-type: application/x-www-form-urlencoded\r\n" + form_post_headers() + headers, body);
  }

  IoThreads io;
  TempTree tree;
  std::optional<LiveServer> server;
};

TEST_F(GateFlow, TheRightCodeSetsTheCookieThatOpensTheShare) {
  auto page = request(port(), "GET", "/a.txt", "accept-language: ja\r\n");
  EXPECT_EQ(page.status, 401);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html lang=\"ja\">"), std::string::npos);
  EXPECT_NE(page.body.find("pattern=\"\\d{6}\""), std::string::npos);

  auto ok = auth("code=12345%36");
  ASSERT_EQ(ok.status, 302);
  std::vector<std::pair<std::string, std::string>> const expected = {
      {"set-cookie", "vantorel_session=" + server->state().gate->token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=86400"},
      {"location", "/"}};
  EXPECT_EQ(std::vector(ok.headers.begin(), ok.headers.begin() + 2), expected);
  EXPECT_EQ(ok.body, "");

  std::string const cookie = "cookie: theme=dark; vantorel_session=" + server->state().gate->token + "\r\n";
  EXPECT_EQ(request(port(), "GET", "/a.txt", cookie).body, "a");
  EXPECT_EQ(request(port(), "HEAD", "/a.txt").status, 401);

  // A new server makes a new token: the old cookie no longer opens anything.
  auto const old_token = server->state().gate->token;
  server.reset();
  server::ServerConfig c;
  c.folder = tree.root();
  c.access_code = "123456";
  server.emplace(io, c);
  EXPECT_EQ(request(port(), "GET", "/a.txt", "cookie: vantorel_session=" + old_token + "\r\n").status, 401);
}

TEST_F(GateFlow, CodesAreReadFromBodyThenQueryAndTrimmed) {
  EXPECT_EQ(auth("code=%20123456%20").status, 302);
  EXPECT_EQ(auth("", "?code=123456").status, 302);
  EXPECT_EQ(auth("code=000000", "?code=123456").status, 401);  // the body's code wins
  auto wrong = auth("code=+123456");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("class=\"err\""), std::string::npos);
}

TEST_F(GateFlow, EightWrongCodesLockOutTheClientEvenWithTheRightOne) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(auth("code=000000").status, 401);
  EXPECT_EQ(auth("code=123456").status, 401);
  EXPECT_EQ(global_count(server->state()), 8u);  // refusals by the limiter are not counted
  // Another client address has its own window.
  server->state().limiter.with_counts(
      [](auto& counts) { counts.per_client["127.0.0.1"].window_start -= std::chrono::seconds(60); });
  EXPECT_EQ(auth("code=123456").status, 302);
}

// Moves every client window back by `by`, as if that much time had passed since it began.
void age_windows(server::ServerState& state, std::chrono::seconds by) {
  state.limiter.with_counts([by](auto& counts) {
    for (auto& [client, window] : counts.per_client) window.window_start -= by;
  });
}

// Half a minute either side, so that however long the requests take on a loaded machine the
// window from t = 0 is still open before the second move and ended after it.
TEST_F(GateFlow, AClientWindowRunsAMinuteFromItsFirstAttemptEvenARightOne) {
  EXPECT_EQ(auth("code=123456").status, 302);  // t = 0: the window begins
  age_windows(server->state(), std::chrono::seconds(30));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(auth("code=000000").status, 401);  // t = 30
  EXPECT_EQ(auth("code=123456").status, 401);
  age_windows(server->state(), std::chrono::seconds(31));
  EXPECT_EQ(auth("code=123456").status, 302);  // t = 61: the window from t = 0 has ended
}

TEST_F(GateFlow, TunnelVisitorsAreToldApartByTheAddressItForwards) {
  auto const from = [](std::string const& address) { return "cf-connecting-ip: " + address + "\r\n"; };
  for (int i = 0; i < 10; ++i) auth("code=000000", {}, from("203.0.113.7"));
  EXPECT_EQ(auth("code=123456", {}, from("203.0.113.7")).status, 401);  // held back
  EXPECT_EQ(auth("code=123456", {}, from("2001:db8::42")).status, 302);
  EXPECT_EQ(auth("code=123456", {}, from("203.0.113.7")).status, 401);  // still held back
  // A header that names no address is the loopback client's own.
  EXPECT_EQ(auth("code=123456", {}, from("203.0.113.7, 10.0.0.1")).status, 302);
  server->state().limiter.with_counts([](auto& counts) {
    EXPECT_TRUE(counts.per_client.contains("203.0.113.7"));
    EXPECT_TRUE(counts.per_client.contains("127.0.0.1"));
  });
}

// One subscriber is handed a whole IPv6 /64: its addresses are one client, so 40 of them with 8
// wrong codes each cannot spend the global limit and lock everyone else out. Another /64, and
// each IPv4 address, count apart.
TEST_F(GateFlow, AnIPv6ClientCountsByItsSlash64) {
  auto const from = [](std::string const& address) { return "cf-connecting-ip: " + address + "\r\n"; };
  for (int host = 1; host <= 40; ++host)
    for (int i = 0; i < 8; ++i) auth("code=000000", {}, from("2001:db8:1:2::" + std::to_string(host)));
  EXPECT_EQ(global_count(server->state()), 8u);
  EXPECT_EQ(auth("code=123456", {}, from("2001:db8:1:2:ffff::1")).status, 401);  // the same /64
  EXPECT_EQ(auth("code=123456", {}, from("2001:db8:1:3::1")).status, 302);
  for (int i = 0; i < 8; ++i) auth("code=000000", {}, from("203.0.113.7"));
  EXPECT_EQ(auth("code=123456", {}, from("203.0.113.7")).status, 401);
  EXPECT_EQ(auth("code=123456", {}, from("203.0.113.8")).status, 302);
  EXPECT_EQ(auth("code=123456").status, 302);  // the loopback visitor, counted apart from all
}

TEST_F(GateFlow, ThreeHundredWrongCodesCloseTheGateForEveryone) {
  server->state().limiter.with_counts([](auto& counts) { counts.global_count = 299; });
  EXPECT_EQ(auth("code=000000").status, 401);
  EXPECT_EQ(auth("code=123456").status, 401);
}

TEST_F(GateFlow, BodiesAboveEightKilobytesAreRefused) {
  std::string body = "code=123456&pad=";
  EXPECT_EQ(auth(body + std::string(8192 - body.size(), 'x')).status, 302);
  auto big = auth(body + std::string(8193 - body.size(), 'x'));
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.body, "400 Bad Request");
}

TEST_F(GateFlow, TheGateComesBeforeRoutesAndAuthWorksWithASession) {
  EXPECT_EQ(request(port(), "GET", "/__zip").status, 401);
  EXPECT_EQ(request(port(), "GET", "/__auth").status, 401);
  std::string const cookie = "cookie: vantorel_session=" + server->state().gate->token + "\r\n";
  EXPECT_EQ(auth("code=999999", "", cookie).status, 401);
  EXPECT_EQ(global_count(server->state()), 1u);
}

}  // namespace
}  // namespace vt::test
