#include "core/blocking_pool.hpp"

#include <chrono>

namespace vt {

namespace {
// How long an idle worker keeps looking before it sleeps; a wake-up costs about as much.
constexpr auto kLookFor = std::chrono::microseconds(50);

}  // namespace

BlockingPool::BlockingPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      for (;;) {
        Job job;
        if (!next_job(job)) return;
        job();
        // The job (and the executors it holds) goes here, not when the next one arrives.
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
  queued_.fetch_add(1);
  if (sleeping_ > 0 && looking_.load() == 0) wake_.notify_one();
}

bool BlockingPool::next_job(Job& job) {
  std::unique_lock lock(mutex_);
  while (jobs_.empty()) {
    if (stopping_) return false;
    lock.unlock();
    looking_.fetch_add(1);
    auto const until = std::chrono::steady_clock::now() + kLookFor;
    while (queued_.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    looking_.fetch_sub(1);
    lock.lock();
    if (!jobs_.empty() || stopping_) continue;
    ++sleeping_;
    wake_.wait(lock);
    --sleeping_;
  }
  job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.fetch_sub(1);
  return true;
}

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
