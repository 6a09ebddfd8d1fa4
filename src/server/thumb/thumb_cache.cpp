/*
 * Each call locks the mutex for one map operation only, so no lock is held once it returns.
 */
#include "server/thumb/thumb_cache.hpp"

namespace vt::server {

ThumbCache::Bytes ThumbCache::find(std::string const& key) const {
  std::lock_guard lock(mutex_);
  auto const it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void ThumbCache::store(std::string key, Bytes bytes) {
  std::lock_guard lock(mutex_);
  // At 300 entries, even replacing a key already present clears everything first, leaving the map
  // with just that one entry.
  if (entries_.size() >= kThumbCacheClearAt) entries_.clear();
  entries_.insert_or_assign(std::move(key), std::move(bytes));
}

std::size_t ThumbCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vt::server
