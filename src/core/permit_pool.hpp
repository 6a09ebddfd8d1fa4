#pragma once
// A counting semaphore for work too heavy to run much of at once (archives). try_acquire gives a
// permit or nothing at once. A holder may leave a hook by which it can be asked to give its permit
// up; a newcomer that finds none free asks the holders through their hooks and, when one agrees,
// waits a bounded, cancellable while for the permit that one gives back. A permit given back while
// someone waits goes to the one that has waited longest, never to a newcomer.
//
// Thread-safety: every member of the pool and of Permit may be called from any thread; one lock
// guards the permits and the waits. A hook runs under that lock, so it must be quick and must not
// call into the pool. A waiting task resumes on its own executor, never inline in a release. A
// Permit keeps its pool alive.
#include "core/asio.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vt {

class PermitPool : public std::enable_shared_from_this<PermitPool> {
 public:
  // Asks a holder to give its permit up: true when it agreed and will release it soon.
  using GiveWay = std::function<bool()>;

  class Permit {
   public:
    Permit(Permit&& o) noexcept : pool_(std::move(o.pool_)), slot_(o.slot_) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
        slot_ = o.slot_;
      }
      return *this;
    }
    Permit(Permit const&) = delete;
    Permit& operator=(Permit const&) = delete;
    ~Permit() { release(); }

    // What a newcomer that finds no permit free asks this holder; without one it is never asked.
    void give_way_by(GiveWay hook);
    void release() noexcept;

   private:
    friend class PermitPool;
    Permit(std::shared_ptr<PermitPool> pool, std::size_t slot) : pool_(std::move(pool)), slot_(slot) {}
    std::shared_ptr<PermitPool> pool_;
    std::size_t slot_ = 0;
  };

  static std::shared_ptr<PermitPool> create(int permits);

  std::optional<Permit> try_acquire();
  // A free permit at once; else, when a holder gives way, the permit it gives back, waited for at
  // most `bound`. None when no holder gives way or the bound passes. Cancellable (race it with
  // awaitable operators): a cancelled wait gives none, and a permit that reached it goes back.
  awaitable<std::optional<Permit>> acquire_given_way(std::chrono::steady_clock::duration bound);
  int available() const;

 private:
  struct Slot {
    bool held = false;
    bool giving_way = false;  // its holder agreed to give it up: not asked again
    GiveWay give_way;
  };
  struct Waiter;
  class Queued;

  explicit PermitPool(int permits) : slots_(static_cast<std::size_t>(permits)), available_(permits) {}
  std::optional<std::size_t> take_free_locked();
  bool ask_holders_locked();
  // Hands `slot` to the longest waiter or frees it; returns its hook, to be dropped after the lock.
  GiveWay give_back_locked(std::size_t slot);
  void give_back(std::size_t slot) noexcept;

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  int available_;
  std::list<Waiter*> waiters_;  // longest-waiting first
};

}  // namespace vt
