#pragma once
// The blocking pool: threads for file and image work that may block. Idle workers sleep on a
// condition variable and a post wakes one only when none is free to take the job; nobody spins.
// The short per-request file calls do not come here at all when the kernel can answer them from
// its caches, so the pool only sees work that is worth a wake-up. Thread-safe.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <thread>
#include <vector>

namespace vt {

class BlockingPool {
 public:
  // A move-only job: completion handlers cannot be copied.
  class Job {
   public:
    Job() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}  // NOLINT: implicit on purpose
    void operator()() { impl_->run(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
      explicit Impl(F f) : fn(std::move(f)) {}
      void run() override { fn(); }
      F fn;
    };
    std::unique_ptr<Base> impl_;
  };

  explicit BlockingPool(unsigned threads);
  ~BlockingPool() { join(); }
  BlockingPool(BlockingPool const&) = delete;
  BlockingPool& operator=(BlockingPool const&) = delete;

  void post(Job job);
  // Runs `fn` once on every worker, at its next turn between jobs; a sleeping one is woken for
  // it. For work that is about the thread itself, such as giving back its own free heap. A call
  // made before a worker's turn came replaces the one it has not run yet.
  void post_to_every_thread(void (*fn)() noexcept);
  // Jobs waiting for a worker, and jobs a worker is running, at this moment: for tests and
  // figures that wait for the pool to reach a state.
  std::size_t queued() const;
  std::size_t running() const;
  // Runs what is queued, then ends the threads. Later posts run on the caller's thread.
  void join();

 private:
  bool next_job(Job& job, std::uint64_t& seen_round);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::atomic<std::size_t> running_{0};  // raised under the mutex with the job's dequeue
  unsigned sleeping_ = 0;
  void (*every_thread_)() noexcept = nullptr;
  std::uint64_t every_thread_round_ = 0;  // each worker runs every_thread_ when it has not seen this round
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vt
