#pragma once
// Waiting in tests for something another thread or process does.
#include <chrono>
#include <functional>
#include <thread>

namespace vt::test {

// Polls every 10 ms until `condition` holds (true) or `limit` passes (false). The limit is a hang
// guard far beyond what a loaded machine takes: only a failing test waits it out.
inline bool eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vt::test
