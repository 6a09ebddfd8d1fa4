#pragma once
// The requests every self-test stage shares: the fixed values, the sign-in, and the listing and
// download probes that the public stages run again over the tunnel.
#include "core/asio.hpp"
#include "core/http_client.hpp"
#include "core/result.hpp"
#include "selftest/stage.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::selftest {

inline constexpr std::string_view kAccessCode = "573917";
inline constexpr std::string_view kMarkerFileName = "selftest-marker.txt";
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};

// A request with the self-test's time-out; a "Cookie" header only when `cookie` is given (an
// empty cookie is still sent).
HttpRequest selftest_request(std::string_view method, std::string url, std::optional<std::string_view> cookie);

// The POST to "{base}__auth" with the form field `code`.
HttpRequest sign_in_request(std::string const& base, std::string_view code);

// The body as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string body_text(HttpResponse const& response);

// The first "set-cookie" value cut before its first ";"; none when there is no such header or
// its value has a byte that is neither visible ASCII nor a tab.
std::optional<std::string> session_cookie(HttpResponse const& response);

// Every byte as "%XX" (upper-case hex) except ASCII letters and digits.
std::string percent_encode_every_byte(std::string_view bytes);

struct SignIn {
  std::uint16_t status = 0;
  std::optional<std::string> cookie;
};

// Signs in at "{base}__auth" with the self-test's access code; fails with the client's text.
awaitable<Result<SignIn>> selftest_sign_in(HttpClient const& client, std::string const& base);

// The stage "listing": GET {base} with the cookie; passes on 200 with `needle` in the body.
awaitable<SelftestStage> probe_listing(HttpClient const& client, std::string const& base, std::string const& cookie,
                                       std::string_view needle);

// The stage "download": GET {base}selftest-marker.txt with the cookie; passes on 200 with the
// body, trimmed of white space, equal to `expected`.
awaitable<SelftestStage> probe_download(HttpClient const& client, std::string const& base, std::string const& cookie,
                                        std::string const& expected);

// A stage for a request that got no answer: not ok, no status, the client's text.
SelftestStage transport_failure(std::string_view name, Failure const& failure);

}  // namespace vt::selftest
