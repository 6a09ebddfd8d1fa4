#include "platform/resource_limits.hpp"

#include "core/os_error.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>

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

void keep_freed_memory_for_reuse() noexcept {
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

void release_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace vt::platform
