#pragma once
// A one-shot event that any number of tasks can await from any thread. Once set it stays set.
// Thread-safe: set() and wait() may be called concurrently from any thread. Waits are cancellable,
// so a wait can be raced against a timer with awaitable operators.
#include "core/asio.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace vt {

class OneShotEvent {
 public:
  explicit OneShotEvent(asio::any_io_executor ex) : channel_(std::move(ex)) {}

  void set() {
    set_.store(true);
    channel_.close();  // completes every pending and future receive
  }
  bool is_set() const { return set_.load(); }

  awaitable<void> wait() {
    if (is_set()) co_return;
    co_await channel_.async_receive(asio::as_tuple(use_awaitable));
  }

  // Waits at most `limit`; true when the event was set.
  awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);

 private:
  std::atomic<bool> set_{false};
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// Fires its event when fired explicitly or when destroyed, whichever comes first.
class ShutdownTrigger {
 public:
  ShutdownTrigger() = default;
  explicit ShutdownTrigger(std::shared_ptr<OneShotEvent> ev) : event_(std::move(ev)) {}
  ShutdownTrigger(ShutdownTrigger&&) noexcept = default;
  ShutdownTrigger& operator=(ShutdownTrigger&& o) noexcept {
    if (this != &o) {
      fire();
      event_ = std::move(o.event_);
    }
    return *this;
  }
  ~ShutdownTrigger() { fire(); }

  void fire() {
    if (event_) event_->set();
    event_.reset();
  }

 private:
  std::shared_ptr<OneShotEvent> event_;
};

}  // namespace vt
