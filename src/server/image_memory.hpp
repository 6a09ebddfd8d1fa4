#pragma once
// The memory that all picture decodes in flight share. A decode reserves its pixels and working
// memory here, from its header's promise, before it allocates them.
//
// Nobody blocks a thread for memory: a decode tries once (try_reserve); when its memory is not
// free it gives its thread back and its request waits here asynchronously (reserve), then
// decodes again holding the grant. So a small picture never queues for a worker behind large
// ones that wait for memory.
//
// Who goes first: a reservation is granted at once when it fits beside what is held and beside
// the need of the longest waiter, so small decodes pass large waiting ones as long as the
// longest waiter could still start as soon as the decodes granted before it end. Waiters are
// granted in their order of arrival under the same rule. That bounds every wait: while a waiter
// is the longest, what passed it never grows past capacity minus its need, and what was granted
// before it ends. Cost: one mutex per reservation and release, and each release looks over the
// waiters (one entry per waiting request).
//
// Thread-safe: reservations and releases come from pool threads and request tasks alike.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vt::server {

class DecodeMemoryPool : public std::enable_shared_from_this<DecodeMemoryPool> {
 public:
  // Memory held from the pool, given back when destroyed. Move-only; not thread-safe itself.
  class Grant {
   public:
    Grant(Grant&& o) noexcept
        : pool_(std::move(o.pool_)), bytes_(std::exchange(o.bytes_, 0)), passing_(o.passing_) {}
    Grant& operator=(Grant&& o) noexcept;
    Grant(Grant const&) = delete;
    Grant& operator=(Grant const&) = delete;
    ~Grant() { release(); }
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class DecodeMemoryPool;
    Grant(std::shared_ptr<DecodeMemoryPool> pool, std::uint64_t bytes, bool passing)
        : pool_(std::move(pool)), bytes_(bytes), passing_(passing) {}
    void release();

    std::shared_ptr<DecodeMemoryPool> pool_;
    std::uint64_t bytes_ = 0;
    bool passing_ = false;  // granted while an earlier reservation waited
  };

  explicit DecodeMemoryPool(std::uint64_t capacity) : capacity_(capacity) {}

  // Now or never: none when `bytes` do not fit by the rule above (or exceed the capacity).
  std::optional<Grant> try_reserve(std::uint64_t bytes);
  // Waits for `bytes`; none when they exceed the capacity or the pool is closed. The wait may be
  // cancelled (it then gives up its place); a grant that is dropped unused is given back.
  awaitable<std::optional<Grant>> reserve(std::uint64_t bytes);
  // Ends every wait, and every later one, without memory: the server is stopping.
  void close();

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t used() const;
  // Requests waiting for memory now.
  std::size_t waiting() const;
  // The most ever reserved at once.
  std::uint64_t peak() const;

 private:
  struct Waiter {
    explicit Waiter(asio::any_io_executor ex, std::uint64_t n) : woken(std::move(ex)), bytes(n) {}
    OneShotEvent woken;         // set once granted, or once the pool closes
    std::uint64_t const bytes;
    std::optional<Grant> grant;  // guarded
    bool queued = true;          // guarded
  };
  using Queue = std::list<std::shared_ptr<Waiter>>;

  // Gives the waiter up (cancelled or abandoned): out of the queue, its grant (if any) back.
  void leave(std::shared_ptr<Waiter> const& waiter);
  void give_back(std::uint64_t bytes, bool passing);
  // Guarded: whether `bytes` may be granted now, to a reservation that passes a waiter or to
  // the longest waiter (or while nobody waits).
  bool may_grant(std::uint64_t bytes, bool passes_someone) const;
  Grant grant_locked(std::uint64_t bytes, bool passing);
  // Guarded: grants what the rule allows to the waiters, in order; they are woken by the caller
  // once the lock is released.
  std::vector<std::shared_ptr<Waiter>> grant_waiters_locked();
  static void wake(std::vector<std::shared_ptr<Waiter>> const& waiters);

  std::uint64_t const capacity_;
  mutable std::mutex mutex_;
  std::uint64_t used_ = 0;     // guarded
  std::uint64_t passing_ = 0;  // guarded; held by grants that passed a waiter
  std::uint64_t peak_ = 0;     // guarded
  bool closed_ = false;        // guarded
  Queue waiters_;              // guarded; oldest first
};

using MemoryGrant = DecodeMemoryPool::Grant;

}  // namespace vt::server
