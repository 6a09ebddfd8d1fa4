#pragma once
// ByteBudget: a shared allowance of bytes for I/O buffers (request bodies, download buffers), so
// that memory stops growing with the number of connections. A task takes a Grant before it
// allocates its buffers and gives it back when the Grant is destroyed; when the budget is spent,
// acquire() waits, which stops the task from reading more (back-pressure) instead of allocating.
//
// Order: waits are served first come, first served; try_acquire() gives nothing while anyone
// waits, so small late arrivals cannot starve an earlier, larger wait.
// Rule for callers: never wait for budget while holding a Grant (two holders each waiting for
// the other's bytes would wait forever); a larger Grant is only ever taken with try_acquire().
//
// Thread-safety: every member may be called concurrently from any thread or executor; a waiting
// task is resumed through its own executor, never inline. A Grant keeps its budget alive.
#include "core/asio.hpp"

#include <boost/asio/any_completion_handler.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace vt {

class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& o) noexcept : budget_(std::move(o.budget_)), bytes_(std::exchange(o.bytes_, 0)) {}
    Grant& operator=(Grant&& o) noexcept;
    Grant(Grant const&) = delete;
    Grant& operator=(Grant const&) = delete;
    ~Grant() { release(); }

    std::size_t bytes() const { return bytes_; }
    explicit operator bool() const { return budget_ != nullptr; }
    void release() noexcept;

   private:
    friend class ByteBudget;
    Grant(std::shared_ptr<ByteBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    std::shared_ptr<ByteBudget> budget_;
    std::size_t bytes_ = 0;
  };

  using Handler = asio::any_completion_handler<void(Grant)>;

  static std::shared_ptr<ByteBudget> create(std::size_t capacity);

  // `bytes` at once when they are free and nobody waits, else an empty Grant.
  Grant try_acquire(std::size_t bytes);
  // Waits until `bytes` (at most the capacity) are free. Not cancellable.
  awaitable<Grant> acquire(std::size_t bytes);
  // Makes `grant` (empty, or one of this budget's) hold `bytes`. Shrinking always succeeds;
  // growing follows try_acquire's rule and also fails when it would leave fewer than `keep_free`
  // bytes free, so claims that can be refused leave room for those that wait. On failure the
  // grant is unchanged.
  bool try_resize(Grant& grant, std::size_t bytes, std::size_t keep_free = 0);

  std::size_t capacity() const { return capacity_; }
  std::size_t in_use() const;
  std::size_t peak() const;  // the most ever granted at one time

 private:
  struct Waiter {
    std::size_t bytes;
    asio::any_io_executor executor;
    Handler handler;
  };

  explicit ByteBudget(std::size_t capacity) : capacity_(capacity) {}
  void start_wait(std::size_t bytes, asio::any_io_executor ex, Handler handler);
  void give_back(std::size_t bytes) noexcept;
  void take_locked(std::size_t bytes);

  std::size_t const capacity_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  std::deque<Waiter> waiters_;
};

// The file server's buffers, 256 MiB in all, in two budgets so that neither kind can take the
// other's room: what connections read through (request headers, bodies read through the HTTP
// parser), and what requests move in bulk (upload batches, file bodies read into buffers). A
// request header never waits for memory that bodies hold.
inline constexpr std::size_t kServerBufferBudget = 64 * 1024 * 1024;
inline constexpr std::size_t kBulkBufferBudget = 192 * 1024 * 1024;
// What connections read through, unless a test gives its own.
std::shared_ptr<ByteBudget> const& server_buffer_budget();
// What requests move in bulk.
std::shared_ptr<ByteBudget> const& bulk_buffer_budget();

}  // namespace vt
