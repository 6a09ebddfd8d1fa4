#include "platform/resource_limits.hpp"

#include "core/os_error.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace vt::platform {

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(os_error_text(errno));
  if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
  rlimit const raised{limit.rlim_max, limit.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(raised.rlim_cur);
}

Result<std::uint64_t> open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {
constexpr int kKeptFreeHeap = 32 * 1024 * 1024;
std::atomic<bool> g_keeps_freed_memory{false};
std::mutex g_trim_threshold_lock;
}  // namespace

void keep_freed_memory_for_reuse() noexcept {
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
  g_keeps_freed_memory = true;
}

void release_free_memory() noexcept { ::malloc_trim(0); }

void release_this_threads_free_memory() noexcept {
  // A thread's heap shrinks only when a block of 64 KiB or more goes back to it while its free
  // top is over the trim threshold: one such block is freed with the threshold at zero for that
  // moment. The lock keeps another thread from raising it again before the free.
  constexpr std::size_t kLargeFree = 128 * 1024;
  if (!g_keeps_freed_memory) return;  // the allocator's own threshold already gives tops back
  std::lock_guard lock(g_trim_threshold_lock);
  ::mallopt(M_TRIM_THRESHOLD, 0);
  void* volatile block = std::malloc(kLargeFree);  // volatile: the pair may not be optimised away
  std::free(block);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
}

}  // namespace vt::platform
