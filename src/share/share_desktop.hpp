#pragma once
// The engine's side of the desktop: the tray tooltip texts, the tooltip change that the calling
// task awaits, events, and the JSON form of a share's summary.
#include "core/asio.hpp"
#include "share/share_app.hpp"
#include "share/share_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::share {

inline constexpr std::string_view kIdleTooltip = "Vantorel · 未分享";
std::string sharing_tooltip(std::uint16_t port);
std::string upload_tooltip(std::uint64_t count);

inline constexpr std::string_view kStoppedEvent = "share://stopped";
inline constexpr std::string_view kFolderGoneEvent = "share://folder-gone";
inline constexpr std::string_view kUploadEvent = "share://upload";
inline constexpr std::string_view kReconnectingEvent = "share://reconnecting";
inline constexpr std::string_view kReconnectedEvent = "share://reconnected";
inline constexpr std::string_view kTunnelLostEvent = "share://tunnel-lost";

// Resumes the calling task once the desktop has applied the tooltip (at once without a tray
// icon). Suspends the task; blocks no thread.
awaitable<void> set_tray_tooltip(ShareApp const& app, std::string text);

// Events go out as compact JSON; "null" for no data. Failures are ignored.
void emit_event(ShareApp const& app, std::string_view name, std::string payload_json = "null");

// {"views":…,"downloads":…,"zips":…,"uploads":…,"durationSecs":…} compact in this order, or null.
std::string share_stats_json(std::optional<ShareSummary> const& summary);

void emit_share_stats(ShareApp const& app, std::string_view name, std::optional<ShareSummary> const& summary);

}  // namespace vt::share
