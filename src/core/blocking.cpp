#include "core/blocking.hpp"

#include <algorithm>
#include <thread>

namespace vt {

asio::thread_pool& blocking_pool() {
  // At least 4 threads, so that a few slow jobs (a ZIP build, a large picture, a slow disk) leave
  // room for the short file work of other requests, even on 2 cores. No more than half the
  // cores beyond that: every idle thread is woken for each job posted, and with one per core the
  // wake-ups cost more than the work (a 1 KiB file under load: 32k requests/s with 8 threads,
  // 67k with 4, on 8 cores).
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() / 2));
  return pool;
}

}  // namespace vt
