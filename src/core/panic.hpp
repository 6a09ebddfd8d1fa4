#pragma once
// panic: the end of the road for a broken invariant. It reports the failure through the one
// process-wide panic hook (the crash report installs it at start-up; until then a one-line report
// on stderr stands in), then:
//   - on the main thread, ends the process at once with exit code 101;
//   - on any other thread, throws PanicUnwind, which the task's end catches and logs
//     (platform/task_end): that task ends, the process goes on.
// An exception that reaches std::terminate is routed to the same hook.
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vt {

inline constexpr int kPanicExitCode = 101;

// What the hook learns of one panic. A panic raised by `panic()` always has both; one that comes
// through std::terminate has no location, and a message only when the exception carried text.
struct PanicInfo {
  std::optional<std::string_view> message;
  std::optional<std::source_location> where;
};

// Thread-safety: the hook may run on several threads at once; it must take no lock of its own
// that a panicking thread could already hold.
using PanicHook = void (*)(PanicInfo const& info);

// Replaces the hook and returns the previous one (nullptr: the default stderr line). The previous
// hook is never called again by panic(). Also routes std::terminate to the hook. Thread-safe.
PanicHook set_panic_hook(PanicHook hook) noexcept;

// Thrown by panic() off the main thread after the hook has run. Deliberately not a std::exception:
// a `catch (std::exception const&)` meant for ordinary failures must not swallow it.
struct PanicUnwind {
  std::string message;
};

// Runs the hook, then exits (main thread) or throws PanicUnwind (other threads). A panic raised
// inside the hook skips the hook the second time.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// True on the thread that ran static initialisation, i.e. the thread that entered main().
bool on_main_thread() noexcept;

}  // namespace vt
