#pragma once
// The answer of a successful start and its JSON form, and the start's own validation texts.
#include "tunnel/classify_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::share {

struct StartShareResult {
  std::string url;
  std::string qr_svg;
  std::uint16_t port = 0;
  bool is_protected = false;
  bool is_public = true;
  bool tunnel_ready = false;
  bool stable = false;
  std::optional<std::string> lan_url;
  std::optional<std::string> notice;
  std::optional<std::uint64_t> expires_in_seconds;
};

// Compact, keys in the order of the fields: url, qrSvg, port, protected, public, tunnelReady,
// stable, lanUrl, notice, expiresInSeconds.
std::string start_result_json(StartShareResult const& result);

// {"kind":…,"message":…}, compact.
std::string share_failure_json(tunnel::ShareFailure const& failure);

enum class ShareError { NoFolder, AccessCode };
std::string_view share_error_text(ShareError error);

// A missing helper: the window's title for the kind says that cloudflared was not found and where
// to put it (nothing bundles it on Linux), so the failure's message adds only where this program
// looked, the places after this prefix; the log line says both.
inline constexpr std::string_view kHelperMissingText = "未找到 cloudflared。";
inline constexpr std::string_view kHelperSearchedPrefix = "已查找：";
inline constexpr std::string_view kTunnelFailedPrefix = "无法建立公网隧道：";

}  // namespace vt::share
