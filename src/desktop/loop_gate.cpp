/*
 * Posts work to a GLib main context as one-shot idle sources. Each source holds a shared_ptr to
 * the gate, so the gate outlives its queued work. The open_ flag is read under the mutex both when
 * work is posted and when each source fires, and it decides whether work is queued and whether it
 * runs.
 */
#include "desktop/loop_gate.hpp"

#include "platform/task_end.hpp"

#include <cstdio>
#include <exception>

namespace vt::desktop {

namespace {

struct Posted {
  std::shared_ptr<LoopGate> gate;
  std::function<void()> work;
};

}  // namespace

LoopGate::LoopGate() : context_(g_main_context_ref_thread_default()) {}

LoopGate::~LoopGate() { g_main_context_unref(context_); }

bool LoopGate::is_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

void LoopGate::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto* posted = new Posted{shared_from_this(), std::move(work)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        if (!p->gate->is_open()) return G_SOURCE_REMOVE;
        guarded_call("work on the event loop", [p] { p->work(); });
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Posted*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

// The flag is cleared first, so every source the draining loop below dispatches drops its work
// unrun.
void LoopGate::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Queued work sees the closed gate and is released without running.
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

bool LoopGate::on_loop_thread() const { return g_main_context_is_owner(context_); }

}  // namespace vt::desktop
