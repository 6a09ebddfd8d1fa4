#pragma once
// Cancellation of a server's long jobs (folder archives, thumbnails). Each job polls a flag of its
// own; the server's shutdown raises them all, so a stop never waits for (or leaves running) work
// whose reply nobody will read, and the request that gave a job up raises its flag on its way out.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vt::server {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Thread-safe: flags are handed out and raised from any thread.
class JobCancels {
 public:
  // A new flag, already raised once the server has begun to shut down.
  CancelFlag make();
  // Raises every flag handed out so far and every later one.
  void cancel_all();

 private:
  std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<std::atomic<bool>>> flags_;  // flags of jobs that may still run
};

// Raises its flag when the scope ends, also when a request task is destroyed mid-wait.
struct CancelOnExit {
  CancelFlag flag;
  ~CancelOnExit() { flag->store(true); }
};

}  // namespace vt::server
