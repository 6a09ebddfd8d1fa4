/*
 * Sizes the thumbnail pool and builds it once, on first call.
 */
#include "server/thumb/thumb_jobs.hpp"

#include <algorithm>
#include <thread>

namespace vt::server {

// Eight cores give 4, three give 1; a reported 0 also gives 1.
unsigned thumbnail_workers() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

BlockingPool& thumbnail_pool() {
  static BlockingPool pool(thumbnail_workers());
  return pool;
}

}  // namespace vt::server
