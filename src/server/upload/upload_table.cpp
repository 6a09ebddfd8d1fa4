/*
 * Keeps each open upload in three structures that insert, remove and close update together: the
 * map by id, a set ordered by (last touch, id) so the oldest come first, and a per-client count
 * whose entries exist only while above zero. Events waiting on a chunk's write are set when the
 * writer ends or the upload leaves the table.
 */
#include "server/upload/upload_table.hpp"

namespace vt::server {

namespace {
void wake_waiters(ChunkUpload& upload) {
  for (auto const& waiter : upload.waiting)
    if (auto woken = waiter.lock()) woken->set();
  upload.waiting.clear();
}
}  // namespace

ChunkUpload* ChunkUploadTable::find(std::string const& id) {
  auto it = uploads_.find(id);
  return it == uploads_.end() ? nullptr : &it->second;
}

bool ChunkUploadTable::make_way_for_upload(std::string const& client, UploadLimits const& limits,
                                           Clock::time_point now, std::vector<ChunkUpload>& gave_way) {
  if (closed_) return false;
  if (auto const it = per_client_.find(client); it != per_client_.end() && it->second >= limits.per_client)
    return false;
  if (uploads_.size() < limits.total) return true;
  // Oldest first: the first upload touched within give_way_after ends the scan, since all after it
  // are younger.
  for (auto const& [touched, id] : by_age_) {
    if (now - touched < limits.give_way_after) break;
    if (uploads_.at(id).writer != 0) continue;  // a chunk is arriving: it moves
    std::string const idle_id = id;  // remove() erases the index's own copy
    gave_way.push_back(remove(idle_id));
    return true;
  }
  return false;
}

ChunkUpload& ChunkUploadTable::insert(std::string const& id, ChunkUpload upload) {
  // A reused id replaces the old upload, whose count, age entry and waiters go with it.
  if (uploads_.count(id)) remove(id);
  ++per_client_[upload.client];
  by_age_.emplace(upload.touched, id);
  return uploads_.emplace(id, std::move(upload)).first->second;
}

void ChunkUploadTable::stored_chunk(std::string const& id, Clock::time_point now) {
  ChunkUpload& upload = uploads_.at(id);
  // The set's key holds the time, so the old entry must be erased before touched changes, or it
  // would linger.
  by_age_.erase({upload.touched, id});
  upload.touched = now;
  by_age_.emplace(now, id);
}

void ChunkUploadTable::wait_for_write(ChunkUpload& upload, std::shared_ptr<OneShotEvent> const& woken) {
  // Waiters that gave up (their visitor left, or their time passed) leave a dead reference; they
  // are swept whenever the list doubles, so it stays within twice the chunks that still wait.
  auto& waiting = upload.waiting;
  // The sweep runs only at sizes 16, 32, 64 and so on, so its cost is spread over the pushes
  // between.
  if (waiting.size() >= 16 && (waiting.size() & (waiting.size() - 1)) == 0)
    std::erase_if(waiting, [](std::weak_ptr<OneShotEvent> const& w) { return w.expired(); });
  waiting.push_back(woken);
}

void ChunkUploadTable::end_write(ChunkUpload& upload) {
  upload.writer = 0;
  wake_waiters(upload);
}

ChunkUpload ChunkUploadTable::remove(std::string const& id) {
  auto node = uploads_.extract(id);
  ChunkUpload upload = std::move(node.mapped());
  by_age_.erase({upload.touched, id});
  // A count that reaches zero is erased, so per_client_ stays as small as the set of clients with
  // open uploads.
  if (auto it = per_client_.find(upload.client); it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  // Woken waiters retry, find no upload and answer accordingly.
  wake_waiters(upload);
  return upload;
}

std::vector<ChunkUpload> ChunkUploadTable::take_stale(Clock::time_point now, std::chrono::seconds age) {
  std::vector<ChunkUpload> stale;
  while (!by_age_.empty()) {
    auto const& [touched, id] = *by_age_.begin();
    // Whole seconds: 3599.9 seconds counts as 3599, still short of an hour.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - touched) < age) break;
    std::string const stale_id = id;  // remove() erases the set's own copy
    stale.push_back(remove(stale_id));
  }
  return stale;
}

std::vector<ChunkUpload> ChunkUploadTable::close() {
  // From here make_way_for_upload refuses every new upload.
  closed_ = true;
  std::vector<ChunkUpload> all;
  all.reserve(uploads_.size());
  for (auto& [id, upload] : uploads_) {
    wake_waiters(upload);
    all.push_back(std::move(upload));
  }
  uploads_.clear();
  by_age_.clear();
  per_client_.clear();
  return all;
}

awaitable<ChunkUploads::Locked> ChunkUploads::lock() {
  auto guard = co_await mutex_.lock();
  times_locked_.fetch_add(1, std::memory_order_relaxed);
  co_return Locked(std::move(guard), table_);
}

}  // namespace vt::server
