#include "tunnel/classify_error.hpp"

#include "platform/log_file.hpp"
#include "core/unicode.hpp"
#include "tunnel/url_capture.hpp"

#include <array>
#include <span>
#include <string_view>

namespace vt::tunnel {

namespace {

struct Rule {
  bool lower_cased;  // tested on the lower-cased copy, else on the text as given
  std::span<std::string_view const> needles;
  std::string_view kind;
};

constexpr std::string_view kThrottled[] = {"429", "tunnelstore"};
// The helper start turns the service's refusal into this text, which carries neither word above;
// the owner should still read that new tunnels are rate-limited, not an unexplained failure.
constexpr std::string_view kRateLimited[] = {kRateLimitedText};
constexpr std::string_view kBlocked[] = {"7844", "tls", "handshake"};
// Linux words a busy port "Address already in use" and our OS error texts carry its errno 98, so
// both count beside the Windows wording and its code 10048.
constexpr std::string_view kPort[] = {"address in use", "address already in use", "(os error 98)", "10048"};
constexpr std::string_view kFolder[] = {"无法读取文件夹"};
constexpr std::string_view kOffline[] = {"connect", "timeout", "network"};

// The first matching rule wins; every test is a plain substring test, also inside longer words.
constexpr std::array<Rule, 6> kRules{{
    {true, kThrottled, "throttled"},
    {false, kRateLimited, "throttled"},
    {true, kBlocked, "blocked"},
    {true, kPort, "port"},
    {false, kFolder, "folder"},
    {true, kOffline, "offline"},
}};

bool contains_any(std::string_view text, std::span<std::string_view const> needles) {
  for (auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view error_kind(std::string_view text) {
  std::string const lower = to_lower_unicode(text);
  for (auto const& rule : kRules)
    if (contains_any(rule.lower_cased ? std::string_view(lower) : text, rule.needles)) return rule.kind;
  return "unknown";
}

ShareFailure classify_error(std::string text) {
  std::string kind(error_kind(text));
  std::string line = "kind=" + kind + " " + text;
  log_line("error", line);
  return ShareFailure{std::move(kind), std::move(text)};
}

}  // namespace vt::tunnel
