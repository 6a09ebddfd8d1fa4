/*
 * Keeps the open chunked uploads in three indexes that must agree: uploads_ by id, by_age_ ordered
 * by (touched, id), and per_client_ counts. insert, touch and remove each update all three
 * together, which lets take_stale walk by_age_ from the oldest entry and stop at the first young
 * one.
 */
#include "server/upload_table.hpp"

namespace vt::server {

ChunkUpload* ChunkUploadTable::find(std::string const& id) {
  auto it = uploads_.find(id);
  return it == uploads_.end() ? nullptr : &it->second;
}

bool ChunkUploadTable::admits(std::string const& client, UploadLimits const& limits) const {
  // The total cap is checked first; a client missing from per_client_ has zero open uploads.
  if (uploads_.size() >= limits.total) return false;
  auto const it = per_client_.find(client);
  return it == per_client_.end() || it->second < limits.per_client;
}

ChunkUpload& ChunkUploadTable::insert(std::string const& id, ChunkUpload upload) {
  // An existing entry for the id is removed first so the counts and the age index hold it only
  // once; the replaced upload is discarded.
  if (uploads_.count(id)) remove(id);
  ++per_client_[upload.client];
  by_age_.emplace(upload.touched, id);
  return uploads_.emplace(id, std::move(upload)).first->second;
}

void ChunkUploadTable::touch(std::string const& id, Clock::time_point now) {
  ChunkUpload& upload = uploads_.at(id);
  by_age_.erase({upload.touched, id});
  upload.touched = now;
  by_age_.emplace(now, id);
}

ChunkUpload ChunkUploadTable::remove(std::string const& id) {
  auto node = uploads_.extract(id);
  ChunkUpload upload = std::move(node.mapped());
  by_age_.erase({upload.touched, id});
  // A client's count is erased when it reaches zero, so per_client_ holds only clients with open
  // uploads.
  if (auto it = per_client_.find(upload.client); it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  return upload;
}

std::vector<ChunkUpload> ChunkUploadTable::take_stale(Clock::time_point now, std::chrono::seconds age) {
  std::vector<ChunkUpload> stale;
  while (!by_age_.empty()) {
    auto const& [touched, id] = *by_age_.begin();
    if (std::chrono::duration_cast<std::chrono::seconds>(now - touched) < age) break;
    // `id` refers into by_age_, which remove() erases, so it is copied first.
    std::string const stale_id = id;  // remove() erases the set's own copy
    stale.push_back(remove(stale_id));
  }
  return stale;
}

std::vector<ChunkUpload> ChunkUploadTable::take_all() {
  std::vector<ChunkUpload> all;
  all.reserve(uploads_.size());
  for (auto& [id, upload] : uploads_) all.push_back(std::move(upload));
  uploads_.clear();
  by_age_.clear();
  per_client_.clear();
  return all;
}

}  // namespace vt::server
