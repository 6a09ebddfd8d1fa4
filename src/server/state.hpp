#pragma once
// The records every part of the file server shares: what a start takes, what it returns, the
// state behind every request, the share's counters and the notice sent for each stored upload.
#include "core/async_mutex.hpp"
#include "core/permit_pool.hpp"
#include "core/unbounded_channel.hpp"
#include "server/gate/gate.hpp"
#include "server/connection/session_limits.hpp"
#include "server/files/small_file_cache.hpp"
#include "server/thumb/image_decode.hpp"
#include "server/job_cancel.hpp"
#include "server/thumb/thumb_cache.hpp"
#include "server/upload/upload_in_flight.hpp"
#include "server/upload/upload_table.hpp"

#include <atomic>
#include <chrono>
#include <unordered_map>
#include <vector>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vt::server {

// Raised with atomic increments by the server, read without a lock by the share engine.
struct ShareStats {
  std::atomic<std::uint64_t> views{0};
  std::atomic<std::uint64_t> downloads{0};
  std::atomic<std::uint64_t> zips{0};
  std::atomic<std::uint64_t> uploads{0};
};

struct UploadNotice {
  std::string name;
  std::string path;  // relative to the shared folder, "/" separated
  std::uint64_t size = 0;
};

using UploadNoticeSender = UnboundedSender<UploadNotice>;

// Thumbnail work: the memory that all decodes in flight may reserve together (as much as one
// picture may need, so every picture that may be decoded at all still can be). A request waits
// for that memory, without holding a worker, for as long as its visitor stays.
struct ThumbLimits {
  std::uint64_t memory = std::uint64_t{512} * 1024 * 1024;
};

struct ServerConfig {
  std::filesystem::path folder;
  std::optional<std::string> access_code;
  std::optional<UploadNoticeSender> upload_notices;
  bool website = false;
  bool allow_zip = false;
  bool allow_uploads = false;
  bool bind_all = false;
  // Where connections run, taken in turn; each must be run by one thread (IoContextPool's are), so
  // connections need no strand. Empty: strands on the executor that started the server.
  std::vector<asio::any_io_executor> connection_executors;
  SessionLimits limits;
  ThumbLimits thumb_limits;
  UploadLimits upload_limits;
};

inline constexpr int kZipPermits = 2;

// One per running server, shared by the server task, every request in flight and the handle.
// Immutable after start except for the members behind their own locks and the atomic counters.
struct ServerState {
  std::filesystem::path root;
  std::optional<std::filesystem::path> uploads_dir;
  std::optional<AccessGate> gate;
  std::shared_ptr<ShareStats> stats;
  std::shared_ptr<PermitPool> zip_permits = PermitPool::create(kZipPermits);
  ChunkUploads chunk_uploads;  // stop_server closes it and cleans up unfinished uploads
  UploadsInFlight whole_uploads;
  // The folders uploads in flight use, shared by both upload routes and the stop.
  std::shared_ptr<UploadFolders> upload_folders = std::make_shared<UploadFolders>();
  UploadLimits upload_limits;
  ThumbCache thumb_cache;
  SmallFileCache small_files;
  // Shared by every decode of this server, and by its jobs that outlive it.
  std::shared_ptr<ByteBudget> thumb_memory = ByteBudget::create(ThumbLimits{}.memory);
  JobCancels job_cancels;  // raised when the server shuts down
  std::optional<UploadNoticeSender> upload_notices;
  AttemptLimiter limiter{std::chrono::steady_clock::now()};  // its window starts with the server
  bool website = false;
  bool allow_zip = false;
};

}  // namespace vt::server
