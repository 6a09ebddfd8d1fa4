#pragma once
// panic: the end of the road for a broken invariant. It reports the message and where it was
// raised to stderr, runs the process-wide panic hook (the crash report installs one), then aborts.
#include <source_location>
#include <string_view>

namespace vt {

using PanicHook = void (*)(std::string_view message, std::source_location const& where);

// Replaces the hook and returns the previous one (nullptr: none). Thread-safe.
PanicHook set_panic_hook(PanicHook hook) noexcept;

// Writes "panic at {file}:{line}:{column}: {message}" to stderr, runs the hook, aborts. A panic
// raised inside the hook skips the hook the second time.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace vt
