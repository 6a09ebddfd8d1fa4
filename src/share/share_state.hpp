#pragma once
// The application state: the share lock around everything known about the current share and the
// preferences in memory, and the quitting flag. Every field of ShareState is read and written only
// while the share lock is held; the flags shared with lock-free code are atomics.
#include "core/async_mutex.hpp"
#include "core/one_shot_event.hpp"
#include "server/server.hpp"
#include "share/share_options.hpp"
#include "stable_link/stable_link_client.hpp"
#include "tunnel/tunnel_helper.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vt::share {

// What one share did, reported once at its stop.
struct ShareSummary {
  std::uint64_t views = 0;
  std::uint64_t downloads = 0;
  std::uint64_t zips = 0;
  std::uint64_t uploads = 0;  // the larger of the server's counter and the forwarder's count
  std::uint64_t duration_secs = 0;

  bool operator==(ShareSummary const&) const = default;
};

// The running expiry timer, as the state keeps it: setting the event aborts the timer while it
// sleeps or waits for the share lock. Whoever sets it holds the share lock, and the timer looks
// at it again once it holds the lock, so an abort is never missed and never comes too late.
struct ExpiryTask {
  std::shared_ptr<OneShotEvent> abort;
};

struct ShareState {
  std::optional<ShareSummary> last_stats;
  std::optional<tunnel::TunnelHandle> tunnel;
  Prefs prefs;
  std::optional<stable_link::StableLinkClient> stable_link;
  std::optional<std::string> shared_root;  // exactly as the start received it
  std::optional<std::chrono::steady_clock::time_point> started_at;
  std::optional<server::ServerHandle> server;
  std::shared_ptr<std::atomic<bool>> helper_exited;  // null: none
  std::uint64_t generation = 0;
  std::uint64_t upload_count = 0;
  std::optional<ExpiryTask> expiry_task;
};

// The share lock and what it guards. Shared by the application state and every share task, so
// it outlives any single holder. Thread-safety: `state` only while `mutex` is held.
struct ShareLock {
  AsyncMutex mutex;
  ShareState state;
};

// One per process. Thread-safety: `share_state` is immutable; `quitting` is atomic.
struct AppState {
  std::shared_ptr<ShareLock> share_state = std::make_shared<ShareLock>();
  std::atomic<bool> quitting{false};
};

}  // namespace vt::share
