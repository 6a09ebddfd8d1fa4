#pragma once
// The open chunked uploads of one server: each by its upload id, counted per client for the caps,
// and ordered by their last chunk so that the stale ones are found without looking at the others.
// Not thread-safe: ServerState keeps it behind its async mutex.
#include "platform/upload_fs.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vt::server {

// What one upload has on disk, by names below the uploads folder: the sub-folder pieces it lands
// in (pieces[made_from..] were made for it, and go again when it fails while they are empty), its
// reserved final name and its part file, both in that folder.
struct UploadFiles {
  std::vector<std::string> folder;
  std::size_t made_from = 0;
  platform::Reservation reservation;
  std::string part_name;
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
};

// Open uploads allowed at once. Each holds three files and a candidate of its name until it ends
// or goes stale an hour later, so without a bound one visitor could fill a folder with empty
// reservations and take every free variant of a name from the others. The browser page sends
// one file at a time, so a visitor rarely holds more than one or two.
struct UploadLimits {
  std::size_t per_client = 16;
  std::size_t total = 1024;
};

class ChunkUploadTable {
 public:
  using Clock = std::chrono::steady_clock;

  ChunkUpload* find(std::string const& id);
  ChunkUpload const& at(std::string const& id) const { return uploads_.at(id); }
  std::size_t size() const { return uploads_.size(); }

  // Whether one more upload of `client` stays within both caps.
  bool admits(std::string const& client, UploadLimits const& limits) const;

  ChunkUpload& insert(std::string const& id, ChunkUpload upload);
  // A chunk arrived: the upload is young again.
  void touch(std::string const& id, Clock::time_point now);
  // Takes the upload out of the table (it must be there).
  ChunkUpload remove(std::string const& id);

  // Takes out every upload whose last chunk lies `age` or more in the past, counted in whole
  // seconds. Looks only at those and the first young one.
  std::vector<ChunkUpload> take_stale(Clock::time_point now, std::chrono::seconds age);
  // Takes out every upload, leaving the table empty.
  std::vector<ChunkUpload> take_all();

 private:
  std::unordered_map<std::string, ChunkUpload> uploads_;
  std::set<std::pair<Clock::time_point, std::string>> by_age_;
  std::unordered_map<std::string, std::size_t> per_client_;
};

}  // namespace vt::server
