#pragma once
// Waiting in tests for something another thread or process does.
#include <chrono>
#include <functional>
#include <thread>

namespace vt::test {

// Polls every 10 ms until `condition` holds (true) or `limit` passes (false). The limit is generous:
// only a failing test waits it out.
inline bool eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vt::test
