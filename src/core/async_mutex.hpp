#pragma once
// AsyncMutex: a FIFO mutex for Asio C++20 coroutines. `auto guard = co_await m.lock();` suspends
// the task (never a thread) until it owns the mutex; the guard unlocks when it is destroyed.
//
// Order: strictly first come, first served. An unlock hands ownership straight to the oldest
// waiter and posts its resumption on that waiter's own executor, so no later arrival can barge in
// between and the unlocking task never runs another task's code inline.
//
// Thread-safety: lock(), try_lock() and guard destruction may run concurrently on any threads and
// executors; one internal std::mutex guards the queue. A wait is cancellable (per-operation
// cancellation, e.g. raced against a timer with awaitable operators); a cancelled wait completes
// with operation_aborted and gives up its place. The mutex must outlive its guards; a lock hand-off
// that is never run (its io_context destroyed first) releases the mutex when it is destroyed.
#include "core/asio.hpp"

#include <boost/asio/any_completion_handler.hpp>

#include <memory>

namespace vt {

namespace detail {
struct AsyncMutexState;
}

class AsyncMutex {
 public:
  // Ownership of the mutex; empty when default-made, moved from, or released.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& o) noexcept;
    Guard(Guard const&) = delete;
    Guard& operator=(Guard const&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    // Releases early; nothing happens on an empty guard.
    void unlock() noexcept;

   private:
    friend struct detail::AsyncMutexState;
    explicit Guard(std::shared_ptr<detail::AsyncMutexState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::AsyncMutexState> state_;
  };

  using Handler = asio::any_completion_handler<void(boost::system::error_code, Guard)>;

  AsyncMutex();
  AsyncMutex(AsyncMutex const&) = delete;
  AsyncMutex& operator=(AsyncMutex const&) = delete;
  ~AsyncMutex();

  // Waits for the mutex in arrival order. Throws operation_aborted when the wait is cancelled.
  awaitable<Guard> lock();

  // The mutex at once when it is free (and nobody waits), else an empty guard.
  Guard try_lock();

  // The wait as an Asio operation with signature void(error_code, Guard), for any completion token.
  template <class Token>
  auto async_lock(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, Guard)>(
        [](auto handler, std::shared_ptr<detail::AsyncMutexState> const& state) {
          // The concrete executor is kept beside the erased handler: only it can promise that the
          // resumption is posted (never run inline) and keep its io_context busy meanwhile.
          asio::any_io_executor ex = asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                                                  asio::execution::outstanding_work.tracked);
          start_wait(state, std::move(ex), Handler(std::move(handler)));
        },
        token, state_);
  }

 private:
  static void start_wait(std::shared_ptr<detail::AsyncMutexState> const& state, asio::any_io_executor ex,
                         Handler handler);

  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace vt
