#pragma once
// Builds the archive of one folder in a private temporary folder: walk, limits, then the entries
// written in walk order, the files deflated on every core ahead of the writer.
#include "platform/unique_fd.hpp"
#include "platform/zip_fs.hpp"
#include "server/zip/zip_error.hpp"
#include "server/zip/zip_walk.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vt::server {

// A finished archive; the guard removes its temporary folder when the build is dropped.
struct ZipBuild {
  std::filesystem::path zip_path;
  platform::TempDirGuard temp_dir;
  std::uint64_t size = 0;
};

// The walk passed the limits; nothing was written. The totals are the walk's when it stopped.
struct ZipTooLarge {
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
};

// The build failed: the text for the log, and whether the visitor may simply try again soon.
using ZipFailed = ZipError;

using ZipOutcome = std::variant<ZipBuild, ZipTooLarge, ZipFailed>;

struct ZipBuildOptions {
  std::filesystem::path temp_base;  // the system's temporary folder
  // random_zip_dir_name(), drawn by the caller: OpenSSL keeps per-thread random state that a
  // blocking-pool thread, joined only after OpenSSL's own exit clean-up, would leak. None fails
  // the build once it gets to making the folder.
  std::optional<std::string> temp_name;
  ZipLimits limits;
  unsigned deflate_threads = 1;
};

// Deflating threads for one build: one per core. The writer mostly waits for them, and a second
// build at once shares the cores with the first.
unsigned default_deflate_threads();

// "vantorel-zip-" and 32 lower-case hex digits of 16 random bytes; none when the random source fails.
std::optional<std::string> random_zip_dir_name();

// Blocking. The archive "archive.zip" of the folder `folder` (a descriptor: the walk and every
// file it packs are opened beneath it) inside the fresh folder `options.temp_name` of
// `options.temp_base`.
// On every failure the temporary folder is gone again; a set `stop` ends the build early.
ZipOutcome build_folder_zip(platform::UniqueFd const& folder, ZipBuildOptions const& options,
                            std::atomic<bool> const& stop);

}  // namespace vt::server
