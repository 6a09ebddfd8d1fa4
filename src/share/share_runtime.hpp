#pragma once
// The windowed run time: a control io_context run by a few threads for commands, share tasks,
// server start and stop, the tunnel helper's readers and the watchers; one single-threaded
// io_context per core for the file server's connections; blocking work on the process-wide
// blocking pool. Thread-safety: executors may be taken from any thread; stop() and the destructor
// from one owning thread.
#include "core/asio.hpp"
#include "core/io_context_pool.hpp"
#include "share/share_app.hpp"

#include <memory>
#include <thread>
#include <vector>

namespace vt::share {

inline constexpr unsigned kControlThreads = 3;

class ShareRuntime {
 public:
  // connection_threads 0: one per core.
  explicit ShareRuntime(unsigned control_threads = kControlThreads, unsigned connection_threads = 0);
  ~ShareRuntime();
  ShareRuntime(ShareRuntime const&) = delete;
  ShareRuntime& operator=(ShareRuntime const&) = delete;

  asio::any_io_executor control() { return control_.get_executor(); }
  std::vector<asio::any_io_executor> connections() const { return connections_.executors(); }

  // An application handle on this run time with a fresh state.
  std::shared_ptr<ShareApp> make_app(std::shared_ptr<DesktopPort> desktop, ShareTimings timings = {});

  // Ends the control threads; tasks still pending are destroyed with the run time. Idempotent.
  void stop();

 private:
  // Declared first so that it goes last: tasks destroyed with the control context may still own
  // sockets of the connection contexts.
  IoContextPool connections_;
  asio::io_context control_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{control_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace vt::share
