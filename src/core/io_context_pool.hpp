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

// Makes the context's reactor (its epoll, eventfd and timerfd descriptors) now. Asio makes it on
// the first socket or timer of the context and throws from inside its event loop when no
// descriptor is left then, which ends the process; made at start, it is never made later. Throws
// (boost::system::system_error) only here, at start, when the descriptors are already gone.
void make_reactor_now(asio::io_context& context);

class IoContextPool {
 public:
  // Each context's reactor is made before its thread starts (make_reactor_now).
  explicit IoContextPool(unsigned threads);
  ~IoContextPool();  // shut_down()
  IoContextPool(IoContextPool const&) = delete;
  IoContextPool& operator=(IoContextPool const&) = delete;

  std::vector<asio::any_io_executor> executors() const;
  void stop();
  // Stops the contexts, joins their threads and destroys the work still pending in each (the
  // suspended connections) while every context, and its sockets, still exists: a connection
  // table shared by tasks of several contexts closes the sockets of all of them when the last
  // task goes. A context that owns tasks holding these connections (the control context) must
  // go after this call and before the pool. Idempotent.
  void shut_down();

 private:
  // Its pending work can be destroyed before the context itself, as shut_down needs.
  class Context : public asio::io_context {
   public:
    Context() : asio::io_context(1) {}
    void destroy_pending() { shutdown(); }
  };
  struct Worker {
    Context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace vt
