#pragma once
// The whole uploads (one request each) whose files exist, so that a stop takes back those that
// will not finish: a body stalled at the stop would otherwise leave an empty file under the
// visitor's name, its marker and its part file in the owner's folder until the next start.
#include "server/upload/upload_table.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vt::server {

// Thread-safe: every call may come from any thread; one std::mutex, held for a map step.
class UploadsInFlight {
 public:
  using Ticket = std::uint64_t;

  // Records the files of an upload that were just made; none once the server has stopped, and
  // the caller removes them itself.
  std::optional<Ticket> enlist(UploadFiles const& files);
  // The upload's own request takes its files back for its last step (the move into place or the
  // removal); false when a stop took them first (they are gone). A claim ends with finished().
  bool claim(Ticket ticket);
  void finished();

  // Blocking. Takes no upload from now on, hands out the files of every upload not claimed, and
  // returns once the claimed ones have finished their last step (a few file calls each).
  std::vector<UploadFiles> close();

 private:
  std::mutex mutex_;
  std::condition_variable last_step_done_;
  bool closed_ = false;
  Ticket next_ = 1;
  std::size_t claimed_ = 0;
  std::unordered_map<Ticket, UploadFiles> uploads_;
};

}  // namespace vt::server
