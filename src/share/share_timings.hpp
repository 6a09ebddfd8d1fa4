#pragma once
// Every fixed wait of a share in one record, so tests can shorten them; the product uses the
// defaults.
#include "platform/sleep_inhibitor.hpp"
#include "tunnel/tunnel_helper.hpp"

#include <array>
#include <chrono>

namespace vt::share {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

struct ShareTimings {
  tunnel::TunnelTimings tunnel;                    // 45 s URL wait, 30 s registration wait
  Duration tunnel_stop_settle = tunnel::kStopSettle;
  Duration server_stop_wait = 3s;                  // requests in flight at a stop
  std::chrono::milliseconds link_timeout = 15s;    // each link-service call
  Duration folder_check = 10s;
  Duration tunnel_check = 3s;
  std::array<Duration, 3> reconnect_pauses{2s, 5s, 8s};
  Duration expiry_second = 1s;                     // the length of one second of an expiry
  std::chrono::milliseconds keep_awake_wait = platform::kSleepInhibitTimeout;  // each step of the request
};

}  // namespace vt::share
