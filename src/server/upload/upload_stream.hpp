#pragma once
// Request bodies of uploads, a whole file or one chunk, streamed to disk in batches.
#include "core/asio.hpp"
#include "core/byte_budget.hpp"
#include "core/result.hpp"
#include "platform/upload_fs.hpp"
#include "server/connection/request.hpp"
#include "server/upload/upload_common.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vt::server {

// Disk writes go to the blocking pool in batches this large; two batches per upload in flight.
inline constexpr std::size_t kUploadWriteBatch = 1024 * 1024;

struct StreamOutcome {
  std::uint64_t received = 0;              // body bytes read, whether written or not
  std::optional<UploadError> write_error;  // the first failed write; nothing is written after it
  bool body_failed = false;                // reading stopped on an error before the body's end
};

// Reads the body to its end or its first error and writes it to `file`, reading the next batch
// while the last one is written. A body that comes fast and can be spliced moves through two
// pipes and never passes through user space; any other goes through memory. After a failed write
// the rest of the body is read and dropped, so the visitor still gets the reply that says why.
// Batches in memory or pipes are charged to `budget`. The request holds kUploadFilesHeld
// descriptors in `room` (none outside a live connection); the pipes are counted there while they
// are open, and taken only when there is room for them.
awaitable<StreamOutcome> stream_body_to_file(RequestBody& body, platform::WriteFile& file, ByteBudget& budget,
                                             RequestRoom* room = nullptr);

}  // namespace vt::server
