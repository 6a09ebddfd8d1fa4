#pragma once
// A hang guard for a blocking call: the call runs on a thread of its own, so that a test whose call
// never returns fails instead of hanging.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace vt::test {

// Runs `step` on a detached thread and waits up to `guard` for it to return; false when it has
// not. The thread is then left behind: the test has failed, and nothing could end the call. Keep
// `guard` far beyond what a loaded machine takes, so that only a hang reaches it.
inline bool returns_within(std::function<void()> step, std::chrono::milliseconds guard = std::chrono::minutes(3)) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([done, step = std::move(step)] {
    step();
    done->set_value();
  }).detach();
  return returned.wait_for(guard) == std::future_status::ready;
}

}  // namespace vt::test
