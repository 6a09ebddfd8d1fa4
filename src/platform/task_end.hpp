#pragma once
// The one place where failures that nobody awaits are written to the log: the end of a detached
// task, and a handler of ours that the C side (GLib, GTK, a socket callback) calls. A task or a
// callback must not lose the exception or panic that ended it, and nothing may unwind into C.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

// What ended a task: the exception's text, a panic's message, or "unknown error".
std::string task_error_text(std::exception_ptr error);

// Logs, with the tag "error", the exception or panic in `error` under the task's name `what`;
// a task that ended normally (no exception) logs nothing. Never throws.
void log_task_end(std::string_view what, std::exception_ptr error) noexcept;

// A co_spawn completion handler that calls log_task_end with `what`.
inline auto logged_task_end(std::string what) {
  return [what = std::move(what)](std::exception_ptr error) { log_task_end(what, error); };
}

// Runs `f` from a C callback: an exception or panic it throws ends here, in the log under `what`.
template <class F>
void guarded_call(std::string_view what, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    log_task_end(what, std::current_exception());
  }
}

}  // namespace vt
