#include "server/files/small_file_cache.hpp"

#include <algorithm>

namespace vt::server {

namespace {

std::size_t cost(std::string const& path, SmallFileCache::Entry const& entry) {
  return path.size() + entry.bytes.size();
}

}  // namespace

void SmallFileCache::Shard::erase(std::unordered_map<std::string, std::shared_ptr<Entry const>>::iterator it) {
  bytes -= cost(it->first, *it->second);
  entries.erase(it);
}

SmallFileCache::Shard& SmallFileCache::shard_for(std::string const& path) {
  return shards_[std::hash<std::string>{}(path) % kShards];
}

std::shared_ptr<SmallFileCache::Entry const> SmallFileCache::find(std::string const& path) {
  Shard& shard = shard_for(path);
  std::shared_ptr<Entry const> entry;
  {
    std::shared_lock lock(shard.mutex);
    auto const it = shard.entries.find(path);
    if (it == shard.entries.end()) return nullptr;
    entry = it->second;
  }
  if (std::chrono::steady_clock::now() - entry->kept_at > fresh_) return nullptr;  // the next offer replaces it
  // Looked up outside the lock: the other threads of this shard need not wait for the kernel.
  auto const now = platform::regular_file_version(path);
  if (now && *now == entry->version) return entry;
  std::lock_guard lock(shard.mutex);
  auto const it = shard.entries.find(path);
  if (it != shard.entries.end() && it->second == entry) shard.erase(it);
  return nullptr;
}

void SmallFileCache::offer(std::string const& path, platform::File const& file, std::string_view bytes,
                           std::chrono::system_clock::time_point read_after) {
  if (bytes.size() > kMaxFileBytes) return;
  auto const version = platform::file_version(file);
  // A change after the read began would carry a change time no earlier than a tick before it.
  if (!version || version->size != bytes.size() || version->last_change() > read_after - settle_) return;
  if (!has_exact_versions(version->device, file)) return;
  auto entry = std::make_shared<Entry const>(Entry{*version, std::string(bytes), std::chrono::steady_clock::now()});
  std::size_t const needed = cost(path, *entry);
  Shard& shard = shard_for(path);
  std::lock_guard lock(shard.mutex);
  if (auto const it = shard.entries.find(path); it != shard.entries.end()) shard.erase(it);
  // Which copy gives way matters little: what is asked for often is kept again at once.
  while (!shard.entries.empty() && shard.bytes + needed > kMaxBytes / kShards) shard.erase(shard.entries.begin());
  shard.bytes += needed;
  shard.entries.emplace(path, std::move(entry));
}

std::size_t SmallFileCache::bytes_held() const {
  std::size_t total = 0;
  for (Shard const& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    total += shard.bytes;
  }
  return total;
}

bool SmallFileCache::has_exact_versions(std::uint64_t device, platform::File const& file) {
  {
    std::lock_guard lock(devices_mutex_);
    if (std::find(inexact_devices_.begin(), inexact_devices_.end(), device) != inexact_devices_.end()) return false;
  }
  // Asked again for every copy kept, not remembered: the device number may be another file
  // system's after a disk is changed. Only a "no" is remembered, as a network file system may
  // answer over the network.
  if (platform::has_exact_versions(file)) return true;
  std::lock_guard lock(devices_mutex_);
  inexact_devices_.push_back(device);
  return false;
}

}  // namespace vt::server
