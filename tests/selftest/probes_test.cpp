/*
 * Checks the helpers the self-test probes use to read responses and build requests. One group
 * reads responses: taking the session cookie from Set-Cookie headers, and decoding a body as text.
 * The other builds requests: percent-encoding names byte by byte, and making the plain and sign-in
 * requests. No network is involved; each helper is called on values built in the test.
 */
#include "selftest/probes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace vt::selftest {
namespace {

// The status is fixed at 302, so only the headers differ between the cookie cases.
HttpResponse with_headers(HttpHeaders headers) {
  HttpResponse r;
  r.status = 302;
  r.headers = std::move(headers);
  return r;
}

// The cookie is the first set-cookie value cut before its first ';', as in "vantorel_session=abc;
// Path=/; HttpOnly" giving "vantorel_session=abc". A tab stays in the cookie. A byte past ASCII or
// a control byte gives no cookie at all, just as a missing header does.
TEST(SessionCookie, IsTheFirstSetCookieCutBeforeItsFirstSemicolon) {
  struct Case {
    char const* what;
    HttpHeaders headers;
    std::optional<std::string> cookie;
  };
  std::array const cases{
      Case{"attributes dropped", {{"set-cookie", "vantorel_session=abc; Path=/; HttpOnly"}}, "vantorel_session=abc"},
      Case{"no semicolon", {{"set-cookie", "s=1"}}, "s=1"},
      Case{"leading semicolon gives the empty cookie", {{"set-cookie", "; Path=/"}}, ""},
      Case{"the first of two", {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}}, "a=1"},
      Case{"a tab is text", {{"set-cookie", "a=\t1"}}, "a=\t1"},
      Case{"a byte past ASCII", {{"set-cookie", "a=caf\xC3\xA9"}}, std::nullopt},
      Case{"a control byte", {{"set-cookie", "a=1\x01"}}, std::nullopt},
      Case{"no such header", {{"location", "/"}}, std::nullopt},
  };
  // All cases share one loop, so the trace names the case that failed.
  for (auto const& [what, headers, cookie] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(session_cookie(with_headers(headers)), cookie);
  }
}

// Even '-', '.', '_', '~' and the space are encoded, in upper-case hex, and every byte of a
// multi-byte character becomes its own escape.
TEST(PercentEncodeEveryByte, KeepsOnlyAsciiLettersAndDigits) {
  EXPECT_EQ(percent_encode_every_byte("自检-文件 名.txt"),
            "%E8%87%AA%E6%A3%80%2D%E6%96%87%E4%BB%B6%20%E5%90%8D%2Etxt");
  EXPECT_EQ(percent_encode_every_byte("aZ09_~"), "aZ09%5F%7E");
}

// The one invalid byte becomes the three UTF-8 bytes of the replacement character, and the valid
// text before it is kept.
TEST(BodyText, ReplacesInvalidUtf8) {
  HttpResponse r;
  r.body = "ok\xFF";
  EXPECT_EQ(body_text(r), "ok\xEF\xBF\xBD");
}

// A missing cookie sends no Cookie header, but an empty one still sends the header with an empty
// value. The sign-in request posts the code as a form to "__auth" under the given base.
TEST(SelftestRequests, CarryTheTimeoutTheCookieAndTheSignInForm) {
  auto const anonymous = selftest_request("GET", "http://127.0.0.1:1/", std::nullopt);
  EXPECT_EQ(anonymous.timeout, std::chrono::seconds(20));
  EXPECT_TRUE(anonymous.headers.empty());

  auto const empty_cookie = selftest_request("GET", "http://127.0.0.1:1/", "");
  EXPECT_EQ(empty_cookie.headers, (HttpHeaders{{"Cookie", ""}}));

  auto const sign_in = sign_in_request("http://127.0.0.1:1/", kAccessCode);
  EXPECT_EQ(sign_in.method, "POST");
  EXPECT_EQ(sign_in.url, "http://127.0.0.1:1/__auth");
  EXPECT_EQ(sign_in.body, "code=573917");
  EXPECT_EQ(sign_in.headers, (HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"}}));
}

}  // namespace
}  // namespace vt::selftest
