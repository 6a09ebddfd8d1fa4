#pragma once
// ByteBudget: a shared allowance of bytes, so that memory stops growing with the work in flight:
// I/O buffers (request headers and bodies, upload batches, download buffers) and the pixels of
// picture decodes. A task takes a Grant before it allocates and gives it back when the Grant is
// destroyed; when the budget is spent, acquire() waits, which stops the task from reading or
// decoding more (back-pressure) instead of allocating.
//
// Who goes first: a claim is granted at once when it fits beside what is held and beside the need
// of the longest waiter, so small claims pass a large waiting one as long as that waiter could
// still start once the grants made before it end. Waiters are granted in their order of arrival
// under the same rule. That bounds every wait: while a waiter is the longest, what passed it never
// grows past the capacity minus its need, and what was granted before it ends.
// Rule for callers: never wait for budget while holding a Grant (two holders each waiting for
// the other's bytes would wait forever); a Grant only grows with try_resize(), which never waits.
//
// Cost: a claim or a release takes one mutex; a release looks over the waiters (one entry per
// waiting task); only a claim that waits allocates.
//
// Thread-safety: every member may be called concurrently from any thread or executor; a waiting
// task is resumed through its own executor, never inline. A Grant keeps its budget alive; a Grant
// itself is used by one thread at a time.
#include "core/asio.hpp"
#include "core/one_shot_event.hpp"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vt {

class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& o) noexcept
        : budget_(std::move(o.budget_)), bytes_(std::exchange(o.bytes_, 0)), passing_(std::exchange(o.passing_, 0)) {}
    Grant& operator=(Grant&& o) noexcept;
    Grant(Grant const&) = delete;
    Grant& operator=(Grant const&) = delete;
    ~Grant() { release(); }

    std::size_t bytes() const { return bytes_; }
    explicit operator bool() const { return budget_ != nullptr; }
    void release() noexcept;

   private:
    friend class ByteBudget;
    Grant(std::shared_ptr<ByteBudget> budget, std::size_t bytes, std::size_t passing)
        : budget_(std::move(budget)), bytes_(bytes), passing_(passing) {}
    std::shared_ptr<ByteBudget> budget_;
    std::size_t bytes_ = 0;
    std::size_t passing_ = 0;  // of bytes_, what was granted while someone waited
  };

  static std::shared_ptr<ByteBudget> create(std::size_t capacity);

  // `bytes` at once when the order rule above allows it, else an empty Grant.
  Grant try_acquire(std::size_t bytes);
  // Waits until `bytes` (at most the capacity) may be granted; an empty Grant once the budget is
  // closed. Cancellable: a wait that is cancelled, or whose task is destroyed, gives up its place,
  // and a grant that reached it unused goes back.
  awaitable<Grant> acquire(std::size_t bytes);
  // Makes `grant` (empty, or one of this budget's) hold `bytes`. Shrinking always succeeds;
  // growing follows try_acquire's rule and also fails when it would leave fewer than `keep_free`
  // bytes free, so claims that can be refused leave room for those that wait. On failure the
  // grant is unchanged.
  bool try_resize(Grant& grant, std::size_t bytes, std::size_t keep_free = 0);
  // Ends every wait, and every later one, without bytes: the server is stopping. Grants held,
  // and claims that do not wait, go on as before.
  void close();

  std::size_t capacity() const { return capacity_; }
  std::size_t in_use() const;
  std::size_t peak() const;  // the most ever granted at one time
  std::size_t waiting() const;  // tasks waiting for bytes now

 private:
  struct Waiter {
    Waiter(asio::any_io_executor ex, std::size_t n) : woken(std::move(ex)), bytes(n) {}
    OneShotEvent woken;  // set once granted, or once the budget closes
    std::size_t const bytes;
    Grant grant;          // guarded
    bool queued = true;   // guarded
  };

  explicit ByteBudget(std::size_t capacity) : capacity_(capacity) {}
  // Guarded: whether `bytes` more may be granted now, leaving `keep_free` free, to a claim that
  // passes a waiter or (passes_someone false) to the longest waiter or while nobody waits.
  bool may_grant(std::size_t bytes, bool passes_someone, std::size_t keep_free = 0) const;
  // Guarded: takes `bytes`; what passes a waiter is counted apart. Returns the passing part.
  std::size_t take_locked(std::size_t bytes, bool passing);
  // Guarded: grants what the rule allows to the waiters, in order; the caller wakes them once
  // the lock is released.
  std::vector<std::shared_ptr<Waiter>> grant_waiters_locked();
  void give_back(std::size_t bytes, std::size_t passing) noexcept;
  // A wait that ended without its grant being taken (cancelled, or its task destroyed).
  void leave(std::shared_ptr<Waiter> const& waiter) noexcept;

  std::size_t const capacity_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;   // guarded
  std::size_t passing_ = 0;  // guarded; held by grants that passed a waiter
  std::size_t peak_ = 0;     // guarded
  bool closed_ = false;      // guarded
  std::list<std::shared_ptr<Waiter>> waiters_;  // guarded; oldest first
};

// The file server's buffers, 256 MiB in all, in two budgets so that neither kind can take the
// other's room: what connections read through (request headers, bodies read through the HTTP
// parser), and what requests move in bulk (upload batches, file bodies read into buffers). A
// request header never waits for memory that bodies hold.
inline constexpr std::size_t kServerBufferBudget = 64 * 1024 * 1024;
inline constexpr std::size_t kBulkBufferBudget = 192 * 1024 * 1024;
// What connections read through, unless a test gives its own.
std::shared_ptr<ByteBudget> const& server_buffer_budget();
// What requests move in bulk, unless a test gives its own.
std::shared_ptr<ByteBudget> const& bulk_buffer_budget();

}  // namespace vt
