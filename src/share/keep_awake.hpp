#pragma once
// Keeps the computer from sleeping while a share runs: one thread of the process holds the
// system's sleep inhibitor until it is released. Thread-safe: a process-wide lock serialises
// start and release.
#include "platform/sleep_inhibitor.hpp"

#include <chrono>
#include <functional>

namespace vt::share {

// Returns once a keep-awake thread runs and has made its request (whether the system granted it
// or not); a second start while one runs changes nothing.
void start_keep_awake();

// Returns at once; the running thread withdraws its request on its own.
void release_keep_awake();

// Runs `body` on a new detached thread, or throws std::system_error when the system will not
// create one.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

// start_keep_awake with another way of starting the thread (tests make it fail) and another wait
// for each step of the request (the bus's set-up, logind's answer). When no thread can be
// started, nothing is stored and the system is simply not kept awake.
void start_keep_awake(ThreadStarter const& start_thread,
                      std::chrono::milliseconds wait = platform::kSleepInhibitTimeout);

}  // namespace vt::share
