#pragma once
// Small files answered from memory while the file on disk is unchanged. A hit costs one metadata
// lookup instead of an open, an examination, a read and a close: on a busy server the system
// calls are most of what a small file costs.
//
// A copy is kept only of a file that had not changed for `settle` before it was read, so that any
// later change gives another version: the kernel stamps a change with a clock that may lag a
// tick, and some file systems keep only whole seconds. And only on file systems whose versions
// follow every change at once (file_version.hpp). A hit
// compares the version found at the path, its last name not followed, with the kept one: another
// file there, or this one changed, is a miss and the copy is dropped.
//
// That lookup is by name and runs on an I/O thread. It cannot be told to answer only from the
// kernel's caches, so a copy serves only for `fresh` after the lookup that kept it, which could:
// the path's entries are still in those caches. After that the next request takes the usual way
// and keeps the copy anew.
//
// Thread-safe; the entries are spread over shards, each with its own lock, so the I/O threads
// rarely wait for each other. Memory: at most kMaxBytes of content in files of at most
// kMaxFileBytes.
#include "platform/file.hpp"
#include "platform/file_version.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vt::server {

class SmallFileCache {
 public:
  static constexpr std::size_t kMaxFileBytes = 16 * 1024;
  static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kSettle{2000};
  static constexpr std::chrono::milliseconds kFresh{10000};

  struct Entry {
    platform::FileVersion version;
    std::string bytes;
    std::chrono::steady_clock::time_point kept_at;
  };

  explicit SmallFileCache(std::chrono::milliseconds settle = kSettle, std::chrono::milliseconds fresh = kFresh)
      : settle_(settle), fresh_(fresh) {}
  SmallFileCache(SmallFileCache const&) = delete;
  SmallFileCache& operator=(SmallFileCache const&) = delete;

  // The kept content of the file at `path` (absolute), when it is fresh and the file found there
  // now is the version it was read from; none otherwise.
  std::shared_ptr<Entry const> find(std::string const& path);

  // Offers `bytes`, the whole content of `file`, opened at `path` with no link on the way and
  // read after `read_after`. Kept when the file qualifies (see above); costs a statx and a statfs.
  void offer(std::string const& path, platform::File const& file, std::string_view bytes,
             std::chrono::system_clock::time_point read_after);

  std::size_t bytes_held() const;

 private:
  static constexpr std::size_t kShards = 8;
  struct Shard {
    mutable std::shared_mutex mutex;  // hits only read
    std::unordered_map<std::string, std::shared_ptr<Entry const>> entries;
    std::size_t bytes = 0;
    // Drops one copy and what it cost; under the lock, held exclusively.
    void erase(std::unordered_map<std::string, std::shared_ptr<Entry const>>::iterator it);
  };

  Shard& shard_for(std::string const& path);
  bool has_exact_versions(std::uint64_t device, platform::File const& file);

  std::chrono::milliseconds settle_;
  std::chrono::milliseconds fresh_;
  std::array<Shard, kShards> shards_;
  std::mutex devices_mutex_;
  std::vector<std::uint64_t> inexact_devices_;
};

}  // namespace vt::server
