#pragma once
// Hands work to the GLib main loop of the thread that made the gate, from any thread, until the
// loop has ended; after `close` new work is dropped and work still queued is dropped unrun. Work
// that ran, or was queued and dropped, is released on the loop thread; work refused after `close`
// on the caller's, so work holds nothing of the toolkit's (see app.hpp's threading rule).
//
// Thread-safety: `post` from any thread; `close` and `on_loop_thread` as noted.
#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>

namespace vt::desktop {

class LoopGate : public std::enable_shared_from_this<LoopGate> {
 public:
  // Binds to the calling thread's default main context.
  LoopGate();
  ~LoopGate();
  LoopGate(LoopGate const&) = delete;
  LoopGate& operator=(LoopGate const&) = delete;

  // Runs `work` on the loop thread at a later turn (never inside this call). An exception that
  // escapes `work` is logged to standard error and goes no further.
  void post(std::function<void()> work);
  // Loop thread, after the loop has ended: drops what is queued and refuses new work.
  void close();
  bool on_loop_thread() const;

 private:
  bool is_open();
  mutable std::mutex mutex_;
  bool open_ = true;
  GMainContext* context_;
};

}  // namespace vt::desktop
