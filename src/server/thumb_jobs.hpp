#pragma once
// Thumbnail work runs apart from every other file job: on a few threads of its own, so that
// listings and downloads never queue behind picture decodes, each decode reserving its memory
// from the server's shared DecodeMemoryPool first.
#include "core/blocking_pool.hpp"
#include "server/image_decode.hpp"
#include "server/job_cancel.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace vt::server {

// Half the cores, 1 to 4: decodes are CPU-bound, and the other half stays free for the rest.
unsigned thumbnail_workers();

// The thumbnail threads: created on first use, joined at process exit.
BlockingPool& thumbnail_pool();

// One thumbnail to make, with everything it uses: the job may outlive the request that asked.
struct ThumbJob {
  std::filesystem::path file;
  std::uint32_t box = 0;
  CancelFlag cancel;
  std::shared_ptr<DecodeMemoryPool> memory;
  std::chrono::steady_clock::time_point deadline;  // for a worker and for memory, not for the work
};

}  // namespace vt::server
