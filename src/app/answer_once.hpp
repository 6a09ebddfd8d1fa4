#pragma once
// A callback that runs exactly once: with the value handed to it, or, when every copy has gone
// without a call (the work that carried it was dropped, a dialog went away), with a fallback. So a
// task that waits for the event-loop thread is always woken, even after the loop has ended.
//
// Thread-safety: copies may be called and destroyed on any threads; one call wins.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vt::app {

template <class T>
class AnswerOnce {
 public:
  AnswerOnce(std::function<void(T)> deliver, T fallback)
      : shared_(std::make_shared<Shared>(std::move(deliver), std::move(fallback))) {}

  void operator()(T value) const {
    if (auto deliver = shared_->take()) deliver(std::move(value));
  }

 private:
  struct Shared {
    Shared(std::function<void(T)> d, T f) : deliver(std::move(d)), fallback(std::move(f)) {}
    Shared(Shared const&) = delete;
    Shared& operator=(Shared const&) = delete;
    ~Shared() {
      if (deliver) deliver(std::move(fallback));
    }
    std::function<void(T)> take() {
      std::lock_guard lock(mutex);
      return std::exchange(deliver, nullptr);
    }
    std::mutex mutex;
    std::function<void(T)> deliver;
    T fallback;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace vt::app
