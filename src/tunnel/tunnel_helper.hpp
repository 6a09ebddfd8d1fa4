#pragma once
// The tunnel helper process: runs the quick-tunnel client for the file server's local port,
// captures the public HTTPS URL it prints, and hands back a handle whose watchdog notices the
// helper's end and kills it on stop or when the handle is dropped.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"
#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt::tunnel {

using namespace std::chrono_literals;

// The waits of one helper; tests shorten them.
struct TunnelTimings {
  std::chrono::steady_clock::duration url_wait = 45s;           // start → public URL
  std::chrono::steady_clock::duration registration_wait = 30s;  // URL → registered connection
  std::chrono::steady_clock::duration watchdog_period = 2s;     // exit checks of a running helper
};

// The pause of stop_tunnel that gives the watchdog time to act.
inline constexpr std::chrono::milliseconds kStopSettle = 300ms;

// One running helper. Move-only. Dropping it (or its `stop`) tells the watchdog to kill the helper.
// `exited` is shared with the watchdog and may be read from any thread without a lock.
struct TunnelHandle {
  std::optional<ShutdownTrigger> stop;                // set by every start; taken by stop_tunnel
  std::string url;                                    // never ends in "/", "," or ")"
  std::shared_ptr<std::atomic<bool>> exited;          // raised when the helper ended on its own
  bool registered = false;                            // registration line seen within its wait
};

// The helper's command line after the program: quick-tunnel mode for http://127.0.0.1:{port}.
std::vector<std::string> quick_tunnel_arguments(std::uint16_t port);

// Starts `helper` for `port` and waits for its public URL (url_wait), then for its registration
// line (registration_wait; its absence is no failure). Without a URL the helper is killed and
// waited for, and the failure text is the rate-limit or the time-out text. A helper that cannot
// be started fails with the system's text. Pass named values: the arguments are copied into the
// coroutine.
awaitable<Result<TunnelHandle>> start_quick_tunnel(std::filesystem::path helper, std::uint16_t port,
                                                   TunnelTimings timings = {});

// Signals the watchdog (ignored when it has already ended), sleeps `settle`, drops the handle.
awaitable<void> stop_tunnel(TunnelHandle handle, std::chrono::steady_clock::duration settle = kStopSettle);

}  // namespace vt::tunnel
