#pragma once
// Keeps the system from sleeping through logind's inhibitor locks: logind holds off sleep and
// idle actions for as long as the descriptor it hands out stays open.
#include "platform/unique_fd.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace vt::platform {

inline constexpr std::chrono::milliseconds kSleepInhibitTimeout{2000};

// Asks logind on the system bus (as GIO finds it: DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket) for a "sleep:idle" lock in mode "block" in Vantorel's name, giving `why` (UTF-8) as the
// reason; closing the descriptor withdraws it. None when there is no bus or no logind, when the request is refused, or when a
// step of it (connection set-up, the call) gets no answer within `timeout`. Thread-safe: every
// call uses a connection of its own.
std::optional<UniqueFd> inhibit_sleep(std::string const& why, std::chrono::milliseconds timeout = kSleepInhibitTimeout);

}  // namespace vt::platform
