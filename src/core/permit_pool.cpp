#include "core/permit_pool.hpp"

#include <utility>

namespace vt {

// One task's wait for a permit given back. Lives in the waiting task's frame.
struct PermitPool::Waiter {
  explicit Waiter(asio::any_io_executor ex) : woken(std::move(ex), 1) {}
  std::optional<std::size_t> slot;  // the permit handed to it, not yet claimed
  // Room for one message, so a release that comes before the task waits is not lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> woken;
};

// A waiter's place in line, for as long as its task's frame lasts: however the wait ends (a
// permit, the bound, a cancellation, a frame destroyed unresumed), the waiter leaves the line and
// a permit handed to it but never claimed goes back.
class PermitPool::Queued {
 public:
  Queued(PermitPool& pool, Waiter& waiter) : pool_(pool), waiter_(waiter) {}
  Queued(Queued const&) = delete;
  Queued& operator=(Queued const&) = delete;
  ~Queued() {
    GiveWay dropped;
    std::lock_guard lock(pool_.mutex_);
    pool_.waiters_.remove(&waiter_);
    if (waiter_.slot) dropped = pool_.give_back_locked(*std::exchange(waiter_.slot, std::nullopt));
  }

  // The permit handed to the waiter, now owned by the task.
  std::optional<Permit> claim() {
    std::lock_guard lock(pool_.mutex_);
    if (!waiter_.slot) return std::nullopt;
    return Permit(pool_.shared_from_this(), *std::exchange(waiter_.slot, std::nullopt));
  }

 private:
  PermitPool& pool_;
  Waiter& waiter_;
};

void PermitPool::Permit::give_way_by(GiveWay hook) {
  if (!pool_) return;
  GiveWay replaced;
  std::lock_guard lock(pool_->mutex_);
  replaced = std::exchange(pool_->slots_[slot_].give_way, std::move(hook));
}

void PermitPool::Permit::release() noexcept {
  if (auto pool = std::move(pool_)) pool->give_back(slot_);
}

std::shared_ptr<PermitPool> PermitPool::create(int permits) {
  return std::shared_ptr<PermitPool>(new PermitPool(permits));
}

std::optional<std::size_t> PermitPool::take_free_locked() {
  if (available_ == 0) return std::nullopt;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].held) continue;
    slots_[i].held = true;
    --available_;
    return i;
  }
  return std::nullopt;
}

std::optional<PermitPool::Permit> PermitPool::try_acquire() {
  std::lock_guard lock(mutex_);
  auto const slot = take_free_locked();
  if (!slot) return std::nullopt;
  return Permit(shared_from_this(), *slot);
}

// One holder that agrees is enough: it gives back one permit, and one waiter takes it.
bool PermitPool::ask_holders_locked() {
  for (Slot& slot : slots_) {
    if (!slot.held || slot.giving_way || !slot.give_way || !slot.give_way()) continue;
    slot.giving_way = true;
    return true;
  }
  return false;
}

PermitPool::GiveWay PermitPool::give_back_locked(std::size_t slot) {
  GiveWay hook = std::exchange(slots_[slot].give_way, nullptr);
  slots_[slot].giving_way = false;
  if (waiters_.empty()) {
    slots_[slot].held = false;
    ++available_;
    return hook;
  }
  Waiter* const next = waiters_.front();
  waiters_.pop_front();
  next->slot = slot;
  next->woken.try_send(boost::system::error_code());  // resumes the task through its executor
  return hook;
}

void PermitPool::give_back(std::size_t slot) noexcept {
  GiveWay dropped;  // what the hook holds may be last owned here: let it go after the lock
  std::lock_guard lock(mutex_);
  dropped = give_back_locked(slot);
}

awaitable<std::optional<PermitPool::Permit>> PermitPool::acquire_given_way(std::chrono::steady_clock::duration bound) {
  auto const ex = co_await asio::this_coro::executor;
  Waiter waiter(ex);
  Queued queued(*this, waiter);
  bool in_line = false;
  {
    // One lock from the look for a free permit to the place in line, so the permit a holder
    // gives back meanwhile cannot go to anyone else.
    std::lock_guard lock(mutex_);
    waiter.slot = take_free_locked();
    if (!waiter.slot) {
      if (!ask_holders_locked()) co_return std::nullopt;
      waiters_.push_back(&waiter);
      in_line = true;
    }
  }
  if (in_line) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(ex, bound);
    co_await (waiter.woken.async_receive(asio::as_tuple(use_awaitable)) ||
              timer.async_wait(asio::as_tuple(use_awaitable)));
  }
  co_return queued.claim();
}

int PermitPool::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

}  // namespace vt
