#pragma once
// The open chunked uploads of one server: each by its upload id, counted per client for the caps,
// and ordered by their last chunk so that the stale ones, and those that may give way, are found
// without looking at the others.
#include "core/async_mutex.hpp"
#include "core/one_shot_event.hpp"
#include "platform/upload_fs.hpp"
#include "server/upload/upload_folders.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vt::server {

// What one upload has on disk, by names below the uploads folder: the sub-folder pieces it lands
// in (pieces[made_from..] were made by its own request), its reserved final name and its part
// file, both in that folder; and the register of the folders uploads use, which it entered, so
// that whoever ends it (its request, the expiry, a stop) leaves its folder there.
struct UploadFiles {
  std::vector<std::string> folder;
  std::size_t made_from = 0;
  platform::Reservation reservation;
  std::string part_name;
  std::shared_ptr<UploadFolders> folders;
};

// One open chunked upload.
struct ChunkUpload {
  std::string name;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  UploadFiles files;
  std::chrono::steady_clock::time_point touched;
  // Non-zero while a request streams a chunk into the part file (outside the table's lock); the
  // number tells that request's own chunk from any other.
  std::uint64_t writer = 0;
  std::string client;  // who opened it, for the caps
  // The chunks waiting for the one being written: each event is set when it ends or the upload
  // leaves the table. Each waiter owns its event (made on its own executor, so it never outlives
  // the context it belongs to); the table holds only weak references.
  std::vector<std::weak_ptr<OneShotEvent>> waiting;
};

// Open uploads allowed at once. Each holds three files and a candidate of its name until it ends
// or goes stale an hour later, so without a bound one visitor could fill a folder with empty
// reservations and take every free variant of a name from the others. The browser page sends
// one file at a time, so a visitor rarely holds more than one or two.
struct UploadLimits {
  std::size_t per_client = 16;
  std::size_t total = 1024;
  // With every place taken, an upload with no chunk arriving and none stored for this long gives
  // way to a new one, whatever it stored before: otherwise uploads left after a few chunks hold
  // every place for the hour they may stay. A browser sends the next chunk as soon as the last is
  // answered, and a client that retries backs off a few seconds, so two minutes never cut into an
  // upload that is still being sent; a visitor who comes back later starts over (its next chunk is
  // answered as one of an expired upload). While places are free, an idle upload keeps its hour.
  std::chrono::seconds give_way_after{120};
};

// Not thread-safe: reached through ChunkUploads' lock.
class ChunkUploadTable {
 public:
  using Clock = std::chrono::steady_clock;

  ChunkUpload* find(std::string const& id);
  ChunkUpload const& at(std::string const& id) const { return uploads_.at(id); }
  std::size_t size() const { return uploads_.size(); }

  // Whether one more upload of `client` stays within both caps. When only the total stands in the
  // way, the upload idle longest (no chunk arriving, none stored for give_way_after or more) leaves
  // the table into `gave_way` and its place is the newcomer's. Looks only at the idle uploads.
  bool make_way_for_upload(std::string const& client, UploadLimits const& limits, Clock::time_point now,
                           std::vector<ChunkUpload>& gave_way);

  ChunkUpload& insert(std::string const& id, ChunkUpload upload);
  // A chunk of the upload was stored: it is young again.
  void stored_chunk(std::string const& id, Clock::time_point now);
  // `woken` is set when the chunk being written into `upload` ends (or the upload leaves).
  static void wait_for_write(ChunkUpload& upload, std::shared_ptr<OneShotEvent> const& woken);
  // The chunk being written has ended, stored or not: whoever waits for it tries again.
  static void end_write(ChunkUpload& upload);
  // Takes the upload out of the table (it must be there).
  ChunkUpload remove(std::string const& id);

  // Takes out every upload whose last chunk lies `age` or more in the past, counted in whole
  // seconds. Looks only at those and the first young one.
  std::vector<ChunkUpload> take_stale(Clock::time_point now, std::chrono::seconds age);
  // Takes out every upload and takes no new one from now on: the server stops.
  std::vector<ChunkUpload> close();
  bool closed() const { return closed_; }

 private:
  using AgeIndex = std::set<std::pair<Clock::time_point, std::string>>;

  std::unordered_map<std::string, ChunkUpload> uploads_;
  AgeIndex by_age_;  // by the time of the last chunk stored (or the opening)
  std::unordered_map<std::string, std::size_t> per_client_;
  bool closed_ = false;
};

// The table behind its lock. Thread-safety: any task on any thread may call lock(); the table is
// reached only through the handle it gives, which one task holds at a time, in arrival order
// (the holder may hand the table to blocking work it waits for: nobody else touches it meanwhile).
// The lock is held across an upload's file steps, never while a chunk's body arrives.
class ChunkUploads {
 public:
  class Locked {
   public:
    Locked() = default;  // holds nothing
    ChunkUploadTable& operator*() const { return *table_; }
    ChunkUploadTable* operator->() const { return table_; }

   private:
    friend class ChunkUploads;
    Locked(AsyncMutex::Guard guard, ChunkUploadTable& table) : guard_(std::move(guard)), table_(&table) {}
    AsyncMutex::Guard guard_;
    ChunkUploadTable* table_ = nullptr;
  };

  awaitable<Locked> lock();
  // How often the table was locked so far: a figure of what chunks cost, also while they wait.
  std::uint64_t times_locked() const { return times_locked_.load(std::memory_order_relaxed); }

 private:
  AsyncMutex mutex_;
  std::atomic<std::uint64_t> times_locked_{0};
  ChunkUploadTable table_;
};

}  // namespace vt::server
