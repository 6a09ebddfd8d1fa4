#include "core/blocking.hpp"

#include <algorithm>
#include <thread>

namespace vt {

BlockingPool& blocking_pool() {
  // One thread per core, at least 4 so that a few slow jobs (a ZIP build, a large picture, a slow
  // disk) leave room for the short file work of other requests even on 2 cores.
  static BlockingPool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace vt
