#pragma once
// The records every part of the file server shares: what a start takes, what it returns, the
// state behind every request, the share's counters and the notice sent for each stored upload.
#include "core/unbounded_channel.hpp"
#include "server/gate.hpp"

#include <atomic>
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

struct ServerConfig {
  std::filesystem::path folder;
  std::optional<std::string> access_code;
  std::optional<UploadNoticeSender> upload_notices;
  bool website = false;
  bool allow_zip = false;
  bool allow_uploads = false;
  bool bind_all = false;
};

// One per running server, shared by the server task, every request in flight and the handle.
// Immutable after start except for the members behind their own locks and the atomic counters.
struct ServerState {
  std::filesystem::path root;
  std::optional<std::filesystem::path> uploads_dir;
  std::optional<AccessGate> gate;
  std::shared_ptr<ShareStats> stats;
  std::optional<UploadNoticeSender> upload_notices;
  std::mutex limiter_mutex;
  AttemptLimiter limiter;
  bool website = false;
  bool allow_zip = false;
};

}  // namespace vt::server
