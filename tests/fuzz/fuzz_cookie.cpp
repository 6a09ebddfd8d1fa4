// The session cookie check over any Cookie header. "@T@" in the input stands for the server's
// real token, so that the valid path is reached as well as the refusals.
#include "fuzz_check.hpp"

#include "core/unicode.hpp"
#include "server/gate/gate.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vt;

namespace {

bool valid_with_cookie(server::AccessGate const& gate, std::string const& cookie) {
  server::http::fields headers;
  headers.set("cookie", cookie);
  return server::session_is_valid(gate, headers);
}

std::string with_token(std::string text, std::string const& token) {
  for (std::size_t at = 0; (at = text.find("@T@", at)) != std::string::npos; at += token.size())
    text.replace(at, 3, token);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static server::AccessGate const gate = server::make_access_gate("123456");
  std::string const cookie = with_token(std::string(reinterpret_cast<char const*>(data), size), gate.token);

  bool const valid = valid_with_cookie(gate, cookie);
  // Nothing but the token opens the gate.
  if (cookie.find(gate.token) == std::string::npos) VT_FUZZ_CHECK(!valid);
  // Other cookies before ours do not hide it, whatever they hold.
  if (cookie.find(server::kSessionCookie) == std::string::npos && server::is_visible_header_text(cookie))
    VT_FUZZ_CHECK(valid_with_cookie(gate, cookie + "; " + std::string(server::kSessionCookie) + "=" + gate.token));
  return 0;
}
