#pragma once
// An unbounded multi-producer, single-consumer channel. Sending never blocks and never fails
// loudly: a value sent after the receiver is gone is dropped. recv() answers none once every
// sender is gone and the queue is empty. Thread-safe on both ends.
#include "core/asio.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vt {

namespace detail {
template <class T>
struct ChannelCore {
  explicit ChannelCore(asio::any_io_executor ex) : wakeup(std::move(ex), 1) {}
  std::mutex mutex;
  std::deque<T> queue;
  bool receiver_alive = true;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup;

  void notify() { wakeup.try_send(boost::system::error_code{}); }
};

// Shared by all copies of one set of senders; its destruction means "no senders left".
template <class T>
struct SenderToken {
  explicit SenderToken(std::shared_ptr<ChannelCore<T>> c) : core(std::move(c)) {}
  SenderToken(SenderToken const&) = delete;
  SenderToken& operator=(SenderToken const&) = delete;
  std::shared_ptr<ChannelCore<T>> core;
  ~SenderToken() {
    core->wakeup.close();
  }
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::SenderToken<T>> token) : token_(std::move(token)) {}

  // Returns false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!token_) return false;  // moved from
    auto& core = *token_->core;
    {
      std::lock_guard lock(core.mutex);
      if (!core.receiver_alive) return false;
      core.queue.push_back(std::move(value));
    }
    core.notify();
    return true;
  }

 private:
  std::shared_ptr<detail::SenderToken<T>> token_;
};

template <class T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  // The receiver being replaced is gone for its senders, exactly as if it were destroyed.
  UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~UnboundedReceiver() { close(); }

  // Next value, or none when all senders are gone and nothing is queued.
  awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto v = try_recv()) co_return v;
      auto [ec] = co_await core_->wakeup.async_receive(asio::as_tuple(use_awaitable));
      if (ec) {  // closed: every sender is gone; drain what is left
        co_return try_recv();
      }
    }
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }

 private:
  void close() noexcept {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel(asio::any_io_executor ex) {
  auto core = std::make_shared<detail::ChannelCore<T>>(std::move(ex));
  auto token = std::make_shared<detail::SenderToken<T>>(core);
  return {UnboundedSender<T>(std::move(token)), UnboundedReceiver<T>(core)};
}

}  // namespace vt
