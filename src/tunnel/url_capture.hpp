#pragma once
// Reading the tunnel helper's output: the public URL in a line, the most recent lines kept for a
// failure report, and the texts of a start that got no URL.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vt::tunnel {

// The helper prints these when the quick-tunnel service refuses a new tunnel for a while.
inline constexpr std::string_view kRateLimitMarkers[] = {"429", "Tunnelstore request failed"};

// A start that fails with it has stopped its server, so it promises nothing about the LAN.
inline constexpr std::string_view kRateLimitedText =
    "Cloudflare 暂时限制了新建隧道的频率，请等 1–2 分钟后再试。";
inline constexpr std::string_view kTimedOutText =
    "Cloudflare 隧道启动超时（45 秒内未拿到链接），请检查网络或代理设置。cloudflared 输出：";
inline constexpr std::string_view kNoOutputText = "(无输出)";

inline constexpr std::string_view kRegisteredMarker = "Registered tunnel connection";

// The public URL in one output line: the first "https://" address, up to the first white space,
// "|" or double quote, when it is at least 27 bytes long and carries the quick-tunnel suffix,
// with trailing "/", "," and ")" removed. Only the first "https://" of a line is considered.
std::optional<std::string> capture_tunnel_url(std::string_view line);

// The most recent output lines, oldest first, at most 12.
class KeptLines {
 public:
  static constexpr std::size_t kLimit = 12;
  void add(std::string line);
  std::deque<std::string> const& lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
};

// The failure text of a start that got no URL: the rate-limit text when any kept line carries a
// rate-limit marker, else the time-out text, a line feed and the kept lines (or "(无输出)").
std::string start_failure_text(KeptLines const& kept);

}  // namespace vt::tunnel
