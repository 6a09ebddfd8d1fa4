#include "core/blocking.hpp"

#include <algorithm>
#include <thread>

namespace vt {

asio::thread_pool& blocking_pool() {
  // Sized for disk and decode work that may block: at least 4 threads even on 2 cores.
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace vt
