#include "core/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vt {

namespace {

std::atomic<PanicHook> g_hook{nullptr};
thread_local bool t_in_panic = false;

// Static initialisation runs on the thread that goes on to call main().
std::thread::id const g_main_thread = std::this_thread::get_id();

void default_report(PanicInfo const& info) {
  std::string_view const message = info.message.value_or("(no message)");
  if (info.where)
    std::fprintf(stderr, "panic at %s:%u:%u: %.*s\n", info.where->file_name(),
                 static_cast<unsigned>(info.where->line()), static_cast<unsigned>(info.where->column()),
                 static_cast<int>(message.size()), message.data());
  else
    std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

// Runs the hook once per thread: a panic from inside the hook is reported by nobody again.
void report(PanicInfo const& info) noexcept {
  if (t_in_panic) return;
  t_in_panic = true;
  if (auto hook = g_hook.load())
    hook(info);
  else
    default_report(info);
  t_in_panic = false;
}

// Exits without running static destructors: other threads may still be using them, and the
// blocking pool's join could wait forever on a stuck job.
[[noreturn]] void exit_after_panic() noexcept {
  std::fflush(nullptr);
  std::_Exit(kPanicExitCode);
}

void report_exception(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (PanicUnwind const&) {
    // Reported when it was raised.
  } catch (std::exception const& e) {
    report(PanicInfo{std::string_view(e.what()), std::nullopt});
  } catch (...) {
    report(PanicInfo{});
  }
}

[[noreturn]] void on_terminate() noexcept {
  if (auto current = std::current_exception())
    report_exception(current);
  else
    report(PanicInfo{std::string_view("terminate called without an active exception"), std::nullopt});
  exit_after_panic();
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) noexcept {
  std::set_terminate(on_terminate);
  return g_hook.exchange(hook);
}

bool on_main_thread() noexcept { return std::this_thread::get_id() == g_main_thread; }

void panic(std::string_view message, std::source_location where) {
  report(PanicInfo{message, where});
  if (on_main_thread()) exit_after_panic();
  throw PanicUnwind{std::string(message)};
}

}  // namespace vt
