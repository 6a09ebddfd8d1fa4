/*
 * Hands out cancel flags and keeps weak references so cancel_all can raise each live one; flags
 * made afterwards come out raised.
 */
#include "server/job_cancel.hpp"

#include <algorithm>

namespace vt::server {

CancelFlag JobCancels::make() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    flag->store(true);
    return flag;
  }
  // Pruned on each make, so ended jobs do not pile up.
  std::erase_if(flags_, [](auto const& weak) { return weak.expired(); });
  flags_.push_back(flag);
  return flag;
}

void JobCancels::cancel_all() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (auto const& weak : flags_)
    if (auto flag = weak.lock()) flag->store(true);
  flags_.clear();
}

}  // namespace vt::server
