#pragma once
// Thumbnail work runs apart from every other file job: on a few threads of its own, so that
// listings and downloads never queue behind picture decodes, each decode reserving its memory
// from the server's shared DecodeMemoryPool first. A job waits for a worker and for memory for as
// long as its request does; a request whose visitor leaves raises the job's cancel flag.
#include "core/blocking_pool.hpp"
#include "platform/file.hpp"
#include "server/image_decode.hpp"
#include "server/job_cancel.hpp"

#include <cstdint>
#include <memory>

namespace vt::server {

// Half the cores, 1 to 4: decodes are CPU-bound, and the other half stays free for the rest.
unsigned thumbnail_workers();

// The thumbnail threads: created on first use, joined at process exit.
BlockingPool& thumbnail_pool();

// One thumbnail to make, with everything it uses: the job may outlive the request that asked.
// The picture is the request's: a job that starts after its request has gone finds it closed and
// does nothing, so a visitor who leaves frees the descriptor at once, not when a worker comes.
// The request only holds the file; the job alone reads it.
struct ThumbJob {
  std::weak_ptr<platform::File const> file;  // opened beneath the shared folder
  ImageFormat format = ImageFormat::jpeg;
  std::uint32_t box = 0;
  CancelFlag cancel;
  std::shared_ptr<DecodeMemoryPool> memory;
};

}  // namespace vt::server
