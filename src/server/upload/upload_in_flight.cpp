/*
 * Keeps each whole upload's files under a ticket until its own request claims them for its last
 * step or a stop takes the unclaimed ones. close() then waits on a count of claims that finished()
 * lowers.
 */
#include "server/upload/upload_in_flight.hpp"

namespace vt::server {

std::optional<UploadsInFlight::Ticket> UploadsInFlight::enlist(UploadFiles const& files) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  Ticket const ticket = next_++;
  uploads_.emplace(ticket, files);
  return ticket;
}

bool UploadsInFlight::claim(Ticket ticket) {
  std::lock_guard lock(mutex_);
  // The map is empty after close(), so any later claim fails and the request replies that the
  // server stopped.
  if (uploads_.erase(ticket) == 0) return false;
  ++claimed_;
  return true;
}

void UploadsInFlight::finished() {
  std::lock_guard lock(mutex_);
  if (--claimed_ == 0) last_step_done_.notify_all();
}

std::vector<UploadFiles> UploadsInFlight::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  std::vector<UploadFiles> unclaimed;
  unclaimed.reserve(uploads_.size());
  for (auto& [ticket, files] : uploads_) unclaimed.push_back(std::move(files));
  uploads_.clear();
  // The wait releases the mutex, so claimed uploads can still call finished() meanwhile.
  last_step_done_.wait(lock, [this] { return claimed_ == 0; });
  return unclaimed;
}

}  // namespace vt::server
