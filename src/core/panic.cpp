#include "core/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vt {

namespace {
std::atomic<PanicHook> g_hook{nullptr};
thread_local bool t_in_panic = false;
}  // namespace

PanicHook set_panic_hook(PanicHook hook) noexcept { return g_hook.exchange(hook); }

void panic(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "panic at %s:%u:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()), static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (!t_in_panic) {
    t_in_panic = true;
    if (auto hook = g_hook.load()) hook(message, where);
  }
  std::abort();
}

}  // namespace vt
