#pragma once
// The running server's thumbnails in memory: JPEG bytes by "{path}|{box}|{modified seconds}".
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vt::server {

// A cache holding this many entries is emptied before the next insert: that bounds its memory
// with no bookkeeping per entry.
inline constexpr std::size_t kThumbCacheClearAt = 300;

// Thread-safe: every member locks a plain mutex, held only for one lookup or one insert (never
// while a thumbnail is made or sent). The bytes of an entry are shared and never change, so a
// reply built from them needs no lock.
class ThumbCache {
 public:
  using Bytes = std::shared_ptr<std::string const>;

  // The entry's bytes; null on a miss.
  Bytes find(std::string const& key) const;
  // Inserts or replaces; a cache already holding kThumbCacheClearAt entries is emptied first.
  void store(std::string key, Bytes bytes);
  std::size_t size() const;
  // Calls fn(key, bytes) for every entry, under the lock: fn must not touch the cache.
  template <class F>
  void for_each(F&& fn) const {
    std::lock_guard lock(mutex_);
    for (auto const& [key, bytes] : entries_) fn(key, bytes);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bytes> entries_;  // guarded
};

}  // namespace vt::server
