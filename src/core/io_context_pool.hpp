#pragma once
// Several single-threaded io_contexts, each run by a thread of its own. Connections spread over
// them never wake another thread for their own socket events: one io_context shared by many
// threads wakes idle threads for every completion, and that costs more than the I/O itself (a
// 1 GiB download on loopback ran at half the speed with eight threads on one context).
// Thread-safe: next() may be called from any thread.
#include "core/asio.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vt {

class IoContextPool {
 public:
  explicit IoContextPool(unsigned threads);
  ~IoContextPool();  // stops the contexts and joins their threads
  IoContextPool(IoContextPool const&) = delete;
  IoContextPool& operator=(IoContextPool const&) = delete;

  std::vector<asio::any_io_executor> executors() const;
  void stop();

 private:
  struct Worker {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace vt
