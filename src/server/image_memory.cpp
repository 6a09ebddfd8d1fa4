/*
 * Keeps the decode memory pool's accounting under one mutex: every grant adds to used_, a grant
 * made while someone waits also adds to passing_, and a Grant returns its bytes through give_back
 * when released. Each reservation is checked by may_grant; reserve queues a Waiter when that check
 * fails. Every give_back or leave reruns grant_waiters_locked, which grants waiters in order and
 * wakes them after unlocking. close empties the queue and wakes every waiter without a grant.
 */
#include "server/image_memory.hpp"

#include <algorithm>

namespace vt::server {

MemoryGrant& MemoryGrant::operator=(Grant&& o) noexcept {
  if (this != &o) {
    // The old grant is returned first, so assigning over a held grant never leaks its bytes.
    release();
    pool_ = std::move(o.pool_);
    bytes_ = std::exchange(o.bytes_, 0);
    passing_ = o.passing_;
  }
  return *this;
}

void MemoryGrant::release() {
  if (pool_) pool_->give_back(bytes_, passing_);
  pool_.reset();
  bytes_ = 0;
}

bool DecodeMemoryPool::may_grant(std::uint64_t bytes, bool passes_someone) const {
  if (bytes > capacity_ - used_) return false;
  if (!passes_someone) return true;
  // What passes the longest waiter must leave room for it once the earlier grants end.
  std::uint64_t const head = waiters_.front()->bytes;
  // Example: capacity 100, head waiter needs 60, and 30 already passing; a new request passes only
  // if it is at most 10 bytes.
  return passing_ <= capacity_ - head && bytes <= capacity_ - head - passing_;
}

MemoryGrant DecodeMemoryPool::grant_locked(std::uint64_t bytes, bool passing) {
  used_ += bytes;
  if (passing) passing_ += bytes;
  peak_ = std::max(peak_, used_);
  return Grant(shared_from_this(), bytes, passing);
}

std::optional<MemoryGrant> DecodeMemoryPool::try_reserve(std::uint64_t bytes) {
  // capacity_ is const, so this check needs no lock.
  if (bytes > capacity_) return std::nullopt;
  std::lock_guard lock(mutex_);
  bool const passing = !waiters_.empty();
  if (!may_grant(bytes, passing)) return std::nullopt;
  return grant_locked(bytes, passing);
}

awaitable<std::optional<MemoryGrant>> DecodeMemoryPool::reserve(std::uint64_t bytes) {
  if (bytes > capacity_) co_return std::nullopt;
  auto const waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, bytes);
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return std::nullopt;
    bool const passing = !waiters_.empty();
    if (may_grant(bytes, passing)) co_return grant_locked(bytes, passing);
    waiters_.push_back(waiter);
  }
  // Also when the wait is cancelled or its task destroyed: the place is given up.
  struct Leave {
    DecodeMemoryPool& pool;
    std::shared_ptr<Waiter> const& waiter;
    ~Leave() { pool.leave(waiter); }
  } const leave{*this, waiter};
  // Woken either with a grant or by close; taking the grant out under the lock leaves nothing for
  // Leave to give back.
  co_await waiter->woken.wait();
  std::lock_guard lock(mutex_);
  co_return std::exchange(waiter->grant, std::nullopt);
}

void DecodeMemoryPool::leave(std::shared_ptr<Waiter> const& waiter) {
  // Dropped outside the lock because its release calls give_back, which locks the same mutex.
  std::optional<Grant> unused;
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    unused = std::exchange(waiter->grant, std::nullopt);
    if (!waiter->queued) return;  // `unused` goes back once the lock is released
    waiter->queued = false;
    waiters_.remove(waiter);
    woken = grant_waiters_locked();  // a waiter that left may have held the others back
  }
  wake(woken);
}

void DecodeMemoryPool::give_back(std::uint64_t bytes, bool passing) {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    if (passing) passing_ -= bytes;
    woken = grant_waiters_locked();
  }
  wake(woken);
}

std::vector<std::shared_ptr<DecodeMemoryPool::Waiter>> DecodeMemoryPool::grant_waiters_locked() {
  std::vector<std::shared_ptr<Waiter>> woken;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    Waiter& w = **it;
    // Only the first waiter is judged as the head; every later one passes it.
    bool const passing = it != waiters_.begin();
    if (!may_grant(w.bytes, passing)) {
      ++it;
      continue;
    }
    w.grant = grant_locked(w.bytes, passing);
    w.queued = false;
    woken.push_back(*it);
    it = waiters_.erase(it);
  }
  return woken;
}

void DecodeMemoryPool::wake(std::vector<std::shared_ptr<Waiter>> const& waiters) {
  for (auto const& w : waiters) w->woken.set();
}

void DecodeMemoryPool::close() {
  Queue waiters;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiters.swap(waiters_);
    // Unqueued waiters make leave return early, since the queue they were in is already emptied.
    for (auto const& w : waiters) w->queued = false;
  }
  for (auto const& w : waiters) w->woken.set();
}

std::uint64_t DecodeMemoryPool::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t DecodeMemoryPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::uint64_t DecodeMemoryPool::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace vt::server
