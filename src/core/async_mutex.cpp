#include "core/async_mutex.hpp"

#include <deque>
#include <mutex>

namespace vt {

namespace detail {

struct AsyncMutexState : std::enable_shared_from_this<AsyncMutexState> {
  using Guard = AsyncMutex::Guard;
  using Handler = AsyncMutex::Handler;

  struct Waiter {
    asio::any_io_executor executor;  // the handler's own, with outstanding work tracked
    Handler handler;
    bool waiting = true;  // false once granted or cancelled; guarded by the state's mutex
  };

  std::mutex mutex;
  bool locked = false;
  std::deque<std::shared_ptr<Waiter>> queue;  // may hold cancelled waiters, skipped on unlock

  Guard make_guard() { return Guard(shared_from_this()); }

  // Resumes the waiter through its own executor, never inline. If the posted work is destroyed
  // without running, the guard it carries releases the mutex. Called by whoever flipped `waiting`.
  static void complete(Waiter& w, boost::system::error_code ec, Guard guard) {
    auto ex = std::move(w.executor);
    asio::post(ex, [h = std::move(w.handler), ec, g = std::move(guard)]() mutable { std::move(h)(ec, std::move(g)); });
  }

  void unlock() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex);
      while (!queue.empty() && !next) {
        auto w = std::move(queue.front());
        queue.pop_front();
        if (w->waiting) next = std::move(w);
      }
      if (!next) {
        locked = false;
        return;
      }
      next->waiting = false;  // ownership passes to it; `locked` stays set
    }
    complete(*next, {}, make_guard());
  }

  void cancel(std::shared_ptr<Waiter> const& w) {
    {
      std::lock_guard lock(mutex);
      if (!w->waiting) return;
      w->waiting = false;
    }
    complete(*w, asio::error::operation_aborted, Guard());
  }
};

namespace {

// Lives in the waiter's cancellation slot; it may outlast the wait, so it holds no raw pointers.
struct CancelWait {
  std::shared_ptr<AsyncMutexState> state;
  std::shared_ptr<AsyncMutexState::Waiter> waiter;
  void operator()(asio::cancellation_type) const { state->cancel(waiter); }
};

}  // namespace

}  // namespace detail

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

AsyncMutex::~AsyncMutex() = default;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    state_ = std::move(o.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
  if (auto s = std::move(state_)) s->unlock();
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return Guard();
  state_->locked = true;
  return state_->make_guard();
}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto g = try_lock()) co_return g;
  co_return co_await async_lock(use_awaitable);
}

void AsyncMutex::start_wait(std::shared_ptr<detail::AsyncMutexState> const& state, asio::any_io_executor ex,
                            Handler handler) {
  using Waiter = detail::AsyncMutexState::Waiter;
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto waiter = std::make_shared<Waiter>(Waiter{std::move(ex), std::move(handler)});
  // Installed before the waiter is visible; on a wait that is granted at once it does nothing.
  if (slot.is_connected()) slot.emplace<detail::CancelWait>(state, waiter);
  {
    std::lock_guard lock(state->mutex);
    if (state->locked) {
      state->queue.push_back(std::move(waiter));
      return;
    }
    state->locked = true;
    waiter->waiting = false;
  }
  // Freed between the caller's attempt and now: completion must still not run inline.
  detail::AsyncMutexState::complete(*waiter, {}, state->make_guard());
}

}  // namespace vt
