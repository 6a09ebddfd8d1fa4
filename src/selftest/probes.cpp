/*
 * Building blocks shared by the stages: requests carrying the fixed timeout and an optional
 * cookie, the sign-in form post, extraction of the session cookie, byte-wise percent encoding, and
 * the listing and download probes. A transport failure always becomes a failed stage with the
 * failure's text and no status.
 */
#include "selftest/probes.hpp"

#include "core/unicode.hpp"

namespace vt::selftest {

HttpRequest selftest_request(std::string_view method, std::string url, std::optional<std::string_view> cookie) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.timeout = kRequestTimeout;
  // Without a cookie, no Cookie header is sent at all.
  if (cookie) request.headers.emplace_back("Cookie", std::string(*cookie));
  return request;
}

HttpRequest sign_in_request(std::string const& base, std::string_view code) {
  HttpRequest request = selftest_request("POST", base + "__auth", std::nullopt);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The code is appended without form encoding.
  request.body = "code=" + std::string(code);
  return request;
}

std::string body_text(HttpResponse const& response) { return lossy_utf8(response.body); }

std::optional<std::string> session_cookie(HttpResponse const& response) {
  auto const value = first_header(response, "set-cookie");
  // Only the first set-cookie header is used, and it is rejected unless it is visible ASCII. It
  // keeps the part before the first ';': "sid=abc; Path=/" gives "sid=abc". With no ';', find
  // gives npos and the whole value is kept.
  if (!value || !is_visible_ascii_text(*value)) return std::nullopt;
  return std::string(value->substr(0, value->find(';')));
}

std::string percent_encode_every_byte(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char const c : bytes) {
    // Only ASCII letters and digits stay. Everything else, including '-', '.' and '/', becomes
    // %XX: a space gives %20, and a three-byte UTF-8 character gives nine characters.
    bool const keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble, then the low one; `c` is unsigned, so the shift never brings in sign
      // bits.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

SelftestStage transport_failure(std::string_view name, Failure const& failure) {
  return make_stage(name, false, std::nullopt, failure.text);
}

awaitable<Result<SignIn>> selftest_sign_in(HttpClient const& client, std::string const& base) {
  auto request = sign_in_request(base, kAccessCode);
  auto reply = co_await http_request(client, std::move(request));
  if (!reply) co_return reply.error();
  // Status and cookie are returned whatever the status is; judging them is left to the caller.
  co_return SignIn{reply->status, session_cookie(*reply)};
}

awaitable<SelftestStage> probe_listing(HttpClient const& client, std::string const& base, std::string const& cookie,
                                       std::string_view needle) {
  constexpr std::string_view name = "listing";
  auto request = selftest_request("GET", base, cookie);
  auto reply = co_await http_request(client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  std::string const text = body_text(*reply);
  // Passes when the needle appears anywhere in the body of a 200 reply.
  bool const ok = reply->status == 200 && text.find(needle) != std::string::npos;
  co_return make_stage(name, ok, reply->status, std::to_string(text.size()) + " bytes");
}

awaitable<SelftestStage> probe_download(HttpClient const& client, std::string const& base, std::string const& cookie,
                                        std::string const& expected) {
  constexpr std::string_view name = "download";
  auto request = selftest_request("GET", base + std::string(kMarkerFileName), cookie);
  auto reply = co_await http_request(client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  std::string const text = body_text(*reply);
  // White space is trimmed before comparing, so a trailing newline in the served file still
  // passes.
  bool const ok = reply->status == 200 && trim_white_space(text) == expected;
  co_return make_stage(name, ok, reply->status, std::to_string(text.size()) + " bytes");
}

}  // namespace vt::selftest
