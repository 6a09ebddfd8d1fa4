#pragma once
// The watchdog of one running helper: raises the exited flag when the helper ends on its own, and
// kills the helper when told to stop or when the handle that could tell it is dropped.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace vt::tunnel {

// Kills `process` and waits for it to end (polling, so no thread blocks); every failure is
// ignored, and a failed kill is still followed by the wait.
awaitable<void> terminate_and_reap(platform::ChildProcess& process);

// Ticks at once and then every `period` (late ticks fire at once until back on the grid). On a
// tick a helper that has ended, or whose state cannot be queried, sets `exited` (sequentially
// consistent swap) and ends the watchdog. When `stop` is set first, the helper is killed and
// waited for and `exited` keeps its value.
awaitable<void> helper_watchdog(platform::ChildProcess process, std::shared_ptr<std::atomic<bool>> exited,
                                std::shared_ptr<OneShotEvent> stop, std::chrono::steady_clock::duration period);

}  // namespace vt::tunnel
