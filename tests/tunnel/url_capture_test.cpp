#include "tunnel/url_capture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vt::tunnel {
namespace {

struct CaptureCase {
  std::string_view line;
  std::string_view url;  // empty: the line yields nothing
};

TEST(CaptureTunnelUrl, TakesTheFirstHttpsAddressWhenItCarriesTheSuffix) {
  constexpr std::array cases{
      // The boxed banner line: frame and blanks are not part of the address.
      CaptureCase{"2024-05-01T10:00:00Z INF |  https://calm-river-42.trycloudflare.com  |",
                  "https://calm-river-42.trycloudflare.com"},
      CaptureCase{"|https://a-b.trycloudflare.com|", "https://a-b.trycloudflare.com"},
      CaptureCase{"url=\"https://q.trycloudflare.com\" next", "https://q.trycloudflare.com"},
      // Trailing "/", "," and ")" in any mix are stripped; the suffix check ran before stripping.
      CaptureCase{"(see https://x1.trycloudflare.com/),", "https://x1.trycloudflare.com"},
      CaptureCase{"https://x1.trycloudflare.com),/)", "https://x1.trycloudflare.com"},
      CaptureCase{"https://x1.trycloudflare.com/path/", "https://x1.trycloudflare.com/path"},
      // 26 bytes ("https://" + suffix) is too short; one host character makes 27.
      CaptureCase{"https://.trycloudflare.com", ""},
      CaptureCase{"https://a.trycloudflare.com", "https://a.trycloudflare.com"},
      // Only the first "https://" of a line is tried.
      CaptureCase{"docs https://example.com/help then https://ok-host.trycloudflare.com", ""},
      CaptureCase{"plain http://plain-host.trycloudflare.com", ""},
      CaptureCase{"no address at all", ""},
      // Any Unicode white space ends the address: no-break space and the ideographic space.
      CaptureCase{"https://nb-host.trycloudflare.com\u00a0tail", "https://nb-host.trycloudflare.com"},
      CaptureCase{"https://cjk.trycloudflare.com\u3000链接", "https://cjk.trycloudflare.com"},
      // The suffix may stand anywhere in the candidate, and other characters stay.
      CaptureCase{"https://host.trycloudflare.com.evil:8443/é", "https://host.trycloudflare.com.evil:8443/é"},
      CaptureCase{"https://host.trycloudflare.co", ""},
  };
  for (auto const& [line, url] : cases) {
    SCOPED_TRACE(line);
    auto const got = capture_tunnel_url(line);
    if (url.empty()) {
      EXPECT_FALSE(got) << *got;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(url));
    }
  }
}

KeptLines kept_of(std::initializer_list<std::string_view> lines) {
  KeptLines kept;
  for (auto line : lines) kept.add(std::string(line));
  return kept;
}

TEST(StartFailureText, RateLimitMarkersWinOverTheTimeOutText) {
  constexpr std::array lines{
      "ERR status_code=\"429 Too Many Requests\"",
      "INF proxying to http://127.0.0.1:54290/",  // a port that merely contains 429
      "failed to request quick tunnel: Tunnelstore request failed",
  };
  for (auto line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(start_failure_text(kept_of({"INF starting", line, "INF more"})), kRateLimitedText);
  }
  // The markers are case-sensitive.
  EXPECT_NE(start_failure_text(kept_of({"tunnelstore Request Failed"})), kRateLimitedText);
}

TEST(StartFailureText, TimeOutTextShowsTheLastTwelveLinesInArrivalOrder) {
  KeptLines kept;
  for (int i = 1; i <= 14; ++i) kept.add("line " + std::to_string(i));
  std::string expected = std::string(kTimedOutText) + "\n";
  for (int i = 3; i <= 14; ++i) expected += "line " + std::to_string(i) + (i < 14 ? "\n" : "");
  EXPECT_EQ(kept.lines().size(), KeptLines::kLimit);
  EXPECT_EQ(start_failure_text(kept), expected);
}

TEST(StartFailureText, NoOutputOrOneEmptyLineReadsAsNoOutput) {
  std::string const expected = std::string(kTimedOutText) + "\n(无输出)";
  EXPECT_EQ(start_failure_text(KeptLines{}), expected);
  EXPECT_EQ(start_failure_text(kept_of({""})), expected);
  // Two empty lines join to one line feed, which is not empty.
  EXPECT_EQ(start_failure_text(kept_of({"", ""})), std::string(kTimedOutText) + "\n\n");
}

}  // namespace
}  // namespace vt::tunnel
