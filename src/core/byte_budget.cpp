/*
 * Hands out byte grants from a fixed capacity under one mutex: in_use_ counts every granted byte,
 * and passing_ counts the part granted while someone waited. try_acquire and try_resize decide at
 * once through may_grant. acquire allocates a Waiter outside the lock, queues it and sleeps on its
 * event. Each release goes through give_back, which lowers the counters and lets
 * grant_waiters_locked hand grants to the waiters in order; they are woken after the lock is
 * dropped. close and leave also take waiters out of the queue.
 */
#include "core/byte_budget.hpp"

#include <algorithm>

namespace vt {

ByteBudget::Grant& ByteBudget::Grant::operator=(Grant&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = std::move(o.budget_);
    bytes_ = std::exchange(o.bytes_, 0);
    passing_ = std::exchange(o.passing_, 0);
  }
  return *this;
}

void ByteBudget::Grant::release() noexcept {
  if (auto b = std::move(budget_)) b->give_back(std::exchange(bytes_, 0), std::exchange(passing_, 0));
}

std::shared_ptr<ByteBudget> ByteBudget::create(std::size_t capacity) {
  return std::shared_ptr<ByteBudget>(new ByteBudget(capacity));
}

bool ByteBudget::may_grant(std::size_t bytes, bool passes_someone, std::size_t keep_free) const {
  std::size_t const free = capacity_ - in_use_;
  // With capacity 100, 70 in use and keep_free 10, a claim of 25 fails because only 5 would remain
  // free, while a claim of 20 succeeds with exactly 10 left.
  if (bytes > free || free - bytes < keep_free) return false;
  if (!passes_someone) return true;
  // What passes the longest waiter must leave room for it once the earlier grants end.
  std::size_t const head = waiters_.front()->bytes;
  // With capacity 100 and a head waiter needing 60, passing grants may total at most 40. If 30 are
  // already passing, a claim of 15 is refused and one of 10 is accepted. The first test keeps the
  // subtraction from wrapping.
  return passing_ <= capacity_ - head && bytes <= capacity_ - head - passing_;
}

std::size_t ByteBudget::take_locked(std::size_t bytes, bool passing) {
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
  if (!passing) return 0;
  passing_ += bytes;
  return bytes;
}

ByteBudget::Grant ByteBudget::try_acquire(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  bool const passing = !waiters_.empty();
  if (!may_grant(bytes, passing)) return Grant();
  return Grant(shared_from_this(), bytes, take_locked(bytes, passing));
}

bool ByteBudget::try_resize(Grant& grant, std::size_t bytes, std::size_t keep_free) {
  if (bytes <= grant.bytes_) {
    std::size_t const freed = grant.bytes_ - bytes;
    // A grant of 50 with 20 passing, shrunk to 20, frees 30. Of those, 20 come off passing_, which
    // leaves the grant with no passing part.
    std::size_t const passing = std::min(freed, grant.passing_);  // what passed goes back first
    grant.bytes_ = bytes;
    grant.passing_ -= passing;
    if (freed > 0) give_back(freed, passing);
    return true;
  }
  std::size_t const more = bytes - grant.bytes_;
  std::size_t passing = 0;
  {
    std::lock_guard lock(mutex_);
    bool const passes = !waiters_.empty();
    if (!may_grant(more, passes, keep_free)) return false;
    passing = take_locked(more, passes);
  }
  // The empty grant is bound to this budget only after the bytes were taken, so that its release
  // returns them.
  if (!grant) grant = Grant(shared_from_this(), 0, 0);
  grant.bytes_ = bytes;
  grant.passing_ += passing;
  return true;
}

awaitable<ByteBudget::Grant> ByteBudget::acquire(std::size_t bytes) {
  // Clamped so that a claim larger than the capacity can still be granted once nothing else is
  // held, instead of waiting forever.
  bytes = std::min(bytes, capacity_);
  std::shared_ptr<Waiter> waiter;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return Grant();
      bool const passing = !waiters_.empty();
      if (may_grant(bytes, passing)) co_return Grant(shared_from_this(), bytes, take_locked(bytes, passing));
      // On the first pass waiter is null. The second pass, after the allocation, checks again
      // because grants may have ended while the lock was free.
      if (waiter) {
        waiters_.push_back(waiter);
        break;
      }
    }
    // Only a claim that waits pays for its place, made outside the lock; then it tries again.
    waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, bytes);
  }
  // Also when the wait is cancelled or its task destroyed: the place is given up.
  struct Leave {
    // Runs on every exit after queueing, including cancellation and destruction of the coroutine,
    // so the place is left and a grant that arrived unclaimed is handed back.
    ByteBudget& budget;
    std::shared_ptr<Waiter> const& waiter;
    ~Leave() { budget.leave(waiter); }
  } const leave{*this, waiter};
  co_await waiter->woken.wait();
  // The grant is moved out under the lock. This lock is released before Leave runs, which matters
  // because leave takes the same mutex.
  std::lock_guard lock(mutex_);
  co_return std::move(waiter->grant);
}

void ByteBudget::leave(std::shared_ptr<Waiter> const& waiter) noexcept {
  Grant unused;
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    unused = std::move(waiter->grant);
    if (!waiter->queued) return;  // `unused` goes back once the lock is released
    waiter->queued = false;
    waiters_.remove(waiter);
    woken = grant_waiters_locked();  // a waiter that left may have held the others back
  }
  for (auto const& w : woken) w->woken.set();
}

void ByteBudget::give_back(std::size_t bytes, std::size_t passing) noexcept {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
    passing_ -= passing;
    woken = grant_waiters_locked();
  }
  for (auto const& w : woken) w->woken.set();
}

std::vector<std::shared_ptr<ByteBudget::Waiter>> ByteBudget::grant_waiters_locked() {
  std::vector<std::shared_ptr<Waiter>> woken;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    Waiter& w = **it;
    // Only the first waiter is the longest; any later waiter that fits is granted as passing it,
    // so its bytes count in passing_.
    bool const passing = it != waiters_.begin();
    if (!may_grant(w.bytes, passing)) {
      ++it;
      continue;
    }
    w.grant = Grant(shared_from_this(), w.bytes, take_locked(w.bytes, passing));
    w.queued = false;
    woken.push_back(*it);
    it = waiters_.erase(it);
  }
  return woken;
}

void ByteBudget::close() {
  std::list<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The swap empties the queue under the lock. The events are set after the lock is released,
    // and each woken acquire returns its still-empty grant.
    waiters.swap(waiters_);
    for (auto const& w : waiters) w->queued = false;
  }
  for (auto const& w : waiters) w->woken.set();
}

std::size_t ByteBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t ByteBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t ByteBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::shared_ptr<ByteBudget> const& server_buffer_budget() {
  // Created on first use, with thread-safe initialization as for any function-local static, and
  // kept for the life of the program.
  static std::shared_ptr<ByteBudget> const budget = ByteBudget::create(kServerBufferBudget);
  return budget;
}

std::shared_ptr<ByteBudget> const& bulk_buffer_budget() {
  static std::shared_ptr<ByteBudget> const budget = ByteBudget::create(kBulkBufferBudget);
  return budget;
}

}  // namespace vt
