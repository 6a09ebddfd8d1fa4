#pragma once
// Thumbnail work runs apart from every other file job: on a few threads of its own, so that
// listings and downloads never queue behind picture decodes, each decode reserving its memory
// from the server's shared pixel budget first. A worker only ever runs a decode whose memory
// is granted: one that finds it taken gives the worker back and its request waits for the memory
// (byte_budget.hpp). A request whose visitor leaves raises the job's cancel flag.
#include "core/blocking_pool.hpp"
#include "server/thumb/image_decode.hpp"
#include "server/job_cancel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vt::server {

// Half the cores, 1 to 4: decodes are CPU-bound, and the other half stays free for the rest.
unsigned thumbnail_workers();

// The thumbnail threads: created on first use, joined at process exit.
BlockingPool& thumbnail_pool();

// One thumbnail to make, with everything it uses: the job may outlive the request that asked.
struct ThumbJob {
  std::filesystem::path root;  // the shared folder
  std::string path;            // the picture, relative to it
  std::uint32_t box = 0;
  CancelFlag cancel;
  std::shared_ptr<ByteBudget> memory;
};

}  // namespace vt::server
