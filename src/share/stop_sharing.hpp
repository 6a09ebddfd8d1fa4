#pragma once
// Every way a share ends, except a new start: the one stop routine and the paths that call it.
#include "core/asio.hpp"
#include "share/share_app.hpp"
#include "share/share_state.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace vt::share {

// Releases keep-awake, ends the share's watchers (generation + 1), clears the stable link, aborts
// the expiry timer, stops the tunnel and the server, logs the stop line and returns the summary
// (none when no server ran). The caller holds the share lock around it. Never fails.
awaitable<std::optional<ShareSummary>> stop_sharing(ShareApp const& app, ShareState& state);

// The paths. Each takes the share lock, runs the stop routine, releases the lock, then tells the
// desktop (tooltip and event, or the exit request) what happened.
awaitable<std::optional<ShareSummary>> stop_share(AppHandle app);  // idle tooltip, no event
awaitable<void> stop_from_tray(AppHandle app);                     // idle tooltip, share://stopped
awaitable<void> quit_after_stop(AppHandle app);                    // exit code 0, nothing else

// Sleeps `seconds` (counted from its own start), then stops the share as the tray stop does,
// unless `abort` is set first: then it ends without doing anything.
awaitable<void> run_expiry_timer(AppHandle app, std::shared_ptr<ShareLock> lock, std::uint64_t seconds,
                                 std::shared_ptr<OneShotEvent> abort);

// Makes the timer's abort event, spawns the timer and returns what the state keeps of it.
ExpiryTask spawn_expiry_timer(AppHandle const& app, std::uint64_t seconds);

}  // namespace vt::share
