/*
 * Runs posted jobs on a fixed set of worker threads that share one mutex-guarded queue. Each
 * worker loops through next_job, which first runs any every-thread function it has not yet seen,
 * then takes the oldest job or sleeps on the condition variable. sleeping_ lets post skip the
 * notify when no worker is asleep. running_ is raised in next_job and lowered by the worker only
 * after the job has been destroyed. After join sets stopping_, workers drain the queue before
 * returning, and post runs new jobs inline.
 */
#include "core/blocking_pool.hpp"

namespace vt {

BlockingPool::BlockingPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      // Zero matches the initial round, so a worker runs only functions set after construction,
      // including any set before it reached this loop.
      std::uint64_t seen_round = 0;
      for (;;) {
        Job job;
        if (!next_job(job, seen_round)) return;
        job();
        // The job (and the executors it holds) goes here, not when the next one arrives.
        job = Job{};
        running_.fetch_sub(1, std::memory_order_release);
      }
    });
}

void BlockingPool::post(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  // Only sleeping workers need the signal; one that is busy takes the job when it is done.
  bool const wake = sleeping_ > 0;
  lock.unlock();
  if (wake) wake_.notify_one();
}

void BlockingPool::post_to_every_thread(void (*fn)() noexcept) {
  {
    std::lock_guard lock(mutex_);
    every_thread_ = fn;
    ++every_thread_round_;
  }
  wake_.notify_all();
}

bool BlockingPool::next_job(Job& job, std::uint64_t& seen_round) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Every-thread work comes before jobs; the lock is dropped while fn runs so other workers and
    // posts can proceed.
    if (seen_round != every_thread_round_) {
      seen_round = every_thread_round_;
      auto* const fn = every_thread_;
      lock.unlock();
      if (fn) fn();
      lock.lock();
      continue;
    }
    if (!jobs_.empty()) break;
    // Checked after the queue, so join lets the workers finish every queued job before they
    // return.
    if (stopping_) return false;
    ++sleeping_;
    wake_.wait(lock);
    --sleeping_;
  }
  job = std::move(jobs_.front());
  jobs_.pop_front();
  running_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::size_t BlockingPool::running() const { return running_.load(std::memory_order_acquire); }

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace vt
