#pragma once
// How a detached task ended, written to the log: a task that nobody awaits must not lose the
// exception or panic that ended it.
#include <exception>
#include <string>
#include <string_view>

namespace vt {

// Logs, with the tag "error", the exception or panic in `error` under the task's name `what`;
// a task that ended normally (no exception) logs nothing. Never throws.
void log_task_end(std::string_view what, std::exception_ptr error) noexcept;

// A co_spawn completion handler that calls log_task_end with `what`.
inline auto logged_task_end(std::string what) {
  return [what = std::move(what)](std::exception_ptr error) { log_task_end(what, error); };
}

}  // namespace vt
