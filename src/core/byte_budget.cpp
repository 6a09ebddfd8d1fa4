#include "core/byte_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vt {

ByteBudget::Grant& ByteBudget::Grant::operator=(Grant&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = std::move(o.budget_);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

void ByteBudget::Grant::release() noexcept {
  if (auto b = std::move(budget_)) b->give_back(std::exchange(bytes_, 0));
}

std::shared_ptr<ByteBudget> ByteBudget::create(std::size_t capacity) {
  return std::shared_ptr<ByteBudget>(new ByteBudget(capacity));
}

void ByteBudget::take_locked(std::size_t bytes) {
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
}

ByteBudget::Grant ByteBudget::try_acquire(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() || bytes > capacity_ - in_use_) return Grant();
  take_locked(bytes);
  return Grant(shared_from_this(), bytes);
}

bool ByteBudget::try_resize(Grant& grant, std::size_t bytes, std::size_t keep_free) {
  if (bytes <= grant.bytes_) {
    std::size_t const freed = grant.bytes_ - bytes;
    grant.bytes_ = bytes;
    if (freed > 0) give_back(freed);
    return true;
  }
  std::size_t const more = bytes - grant.bytes_;
  {
    std::lock_guard lock(mutex_);
    std::size_t const free = capacity_ - in_use_;
    if (!waiters_.empty() || more > free || free - more < keep_free) return false;
    take_locked(more);
  }
  if (!grant) grant = Grant(shared_from_this(), 0);
  grant.bytes_ = bytes;
  return true;
}

awaitable<ByteBudget::Grant> ByteBudget::acquire(std::size_t bytes) {
  bytes = std::min(bytes, capacity_);
  if (auto g = try_acquire(bytes)) co_return g;
  co_return co_await asio::async_initiate<asio::use_awaitable_t<> const&, void(Grant)>(
      [this, bytes](auto handler) {
        // The handler's own executor, kept busy while the wait lasts, resumes the task.
        asio::any_io_executor ex = asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                                                asio::execution::outstanding_work.tracked);
        start_wait(bytes, std::move(ex), Handler(std::move(handler)));
      },
      use_awaitable);
}

void ByteBudget::start_wait(std::size_t bytes, asio::any_io_executor ex, Handler handler) {
  {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty() || bytes > capacity_ - in_use_) {
      waiters_.push_back(Waiter{bytes, std::move(ex), std::move(handler)});
      return;
    }
    take_locked(bytes);
  }
  // Freed between the first attempt and now: still resume through the executor.
  asio::post(ex, [h = std::move(handler), g = Grant(shared_from_this(), bytes)]() mutable { std::move(h)(std::move(g)); });
}

void ByteBudget::give_back(std::size_t bytes) noexcept {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
    while (!waiters_.empty() && waiters_.front().bytes <= capacity_ - in_use_) {
      take_locked(waiters_.front().bytes);
      ready.push_back(std::move(waiters_.front()));
      waiters_.pop_front();
    }
  }
  // A hand-off that is never run (its io_context gone) returns its bytes when it is destroyed.
  for (auto& w : ready)
    asio::post(w.executor, [h = std::move(w.handler), g = Grant(shared_from_this(), w.bytes)]() mutable {
      std::move(h)(std::move(g));
    });
}

std::size_t ByteBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t ByteBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::shared_ptr<ByteBudget> const& server_buffer_budget() {
  static std::shared_ptr<ByteBudget> const budget = ByteBudget::create(kServerBufferBudget);
  return budget;
}

std::shared_ptr<ByteBudget> const& bulk_buffer_budget() {
  static std::shared_ptr<ByteBudget> const budget = ByteBudget::create(kBulkBufferBudget);
  return budget;
}

}  // namespace vt
