#include "share/keep_awake.hpp"

#include "platform/sleep_inhibitor.hpp"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <exception>
#include <thread>
#include <utility>

namespace vt::share {

namespace {

// The stop channel carries no message: the receiver wakes when the sender is dropped.
// Thread-safe: the two ends live on different threads.
struct StopChannel {
  std::mutex lock;
  std::condition_variable closed_changed;
  bool closed = false;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept = default;
  ~StopSender() {
    if (!channel_) return;
    {
      std::lock_guard hold(channel_->lock);
      channel_->closed = true;
    }
    channel_->closed_changed.notify_all();
  }

 private:
  std::shared_ptr<StopChannel> channel_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}

  void wait_until_closed() const {
    std::unique_lock hold(channel_->lock);
    channel_->closed_changed.wait(hold, [this] { return channel_->closed; });
  }

 private:
  std::shared_ptr<StopChannel> channel_;
};

// The sleep guard: a stored sender means a keep-awake thread holds its request and waits to be
// released. Thread-safe: every use holds `lock`.
struct SleepGuard {
  std::mutex lock;
  std::optional<StopSender> stop;
};

SleepGuard& sleep_guard() {
  static SleepGuard guard;
  return guard;
}

// What the starter hands to the new thread; dropped unused when no thread could be made, which
// breaks the ready promise and so ends the starter's wait.
struct HandOff {
  std::promise<void> ready;
  StopReceiver stop;
};

constexpr char kInhibitReason[] = "Sharing a folder";

// Holds the request for as long as the stop sender lives; closing the descriptor withdraws it.
void keep_awake_thread(std::promise<void> ready, StopReceiver const& stop, std::chrono::milliseconds wait) {
  auto request = platform::inhibit_sleep(kInhibitReason, wait);
  ready.set_value();
  stop.wait_until_closed();
}

}  // namespace

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void start_keep_awake() { start_keep_awake(start_detached_thread); }

void start_keep_awake(ThreadStarter const& start_thread, std::chrono::milliseconds wait) {
  auto& guard = sleep_guard();
  std::lock_guard hold(guard.lock);
  if (guard.stop) return;
  auto channel = std::make_shared<StopChannel>();
  auto hand_off = std::make_shared<HandOff>(HandOff{std::promise<void>(), StopReceiver(channel)});
  auto ready = hand_off->ready.get_future();
  try {
    start_thread([hand_off, wait]() noexcept {
      try {
        keep_awake_thread(std::move(hand_off->ready), hand_off->stop, wait);
      } catch (...) {
        // Only allocation can fail in there; the thread then ends without a request.
      }
    });
  } catch (std::exception const&) {
    return;
  }
  ready.wait();
  guard.stop.emplace(std::move(channel));
}

void release_keep_awake() {
  auto& guard = sleep_guard();
  std::lock_guard hold(guard.lock);
  guard.stop.reset();
}

}  // namespace vt::share
