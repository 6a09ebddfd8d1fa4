#include "server/zip/zip_pipeline.hpp"


#include <algorithm>
#include <chrono>
#include <system_error>

namespace vt::server {

namespace {
// How often a writer waiting for an entry looks at its stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
}  // namespace

DeflatePipeline::DeflatePipeline(ZipEntries const& entries, platform::UniqueFd const& root,
                                 std::filesystem::path scratch_dir, unsigned threads, std::atomic<bool> const& stop)
    : files_(entries.files),
      folders_(entries.folders),
      root_(root),
      scratch_dir_(std::move(scratch_dir)),
      stop_(stop),
      window_(2 * std::max(1u, threads)),
      entry_memory_(std::min(kZipMemorySpool, kZipLookAheadMemory / window_)),
      results_(entries.files.size()) {
  std::size_t const wanted = std::min<std::size_t>(std::max(1u, threads), entries.files.size());
  try {
    for (std::size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { work(); });
  } catch (std::system_error const&) {
    // Out of threads: whatever started carries on; with none, the writer deflates itself.
  }
  if (threads_.empty()) inline_deflater_.emplace();
}

DeflatePipeline::~DeflatePipeline() {
  {
    std::lock_guard lock(mutex_);
    abort_ = true;
  }
  room_.notify_all();
  for (auto& t : threads_) t.join();
}

ZipResult<platform::File> DeflatePipeline::open_source(SourceFolder& folder, ZipSourceFile const& file) const {
  if (folder.index != file.folder) {
    folder = SourceFolder{};
    auto fd = platform::open_folder_without_links(root_.get(), folders_[file.folder]);
    if (!fd) return fd.error();
    folder = SourceFolder{file.folder, std::move(*fd)};
  }
  // A file swapped for a link since the walk is refused, never followed.
  auto source =
      platform::File::open_beneath(folder.fd, file.leaf, platform::Lookup::may_block, platform::Links::refuse);
  if (!source) return source.error();
  return std::move(*source);
}

ZipResult<DeflatedData> DeflatePipeline::deflate_one(Deflater& deflater, SourceFolder& folder,
                                                     ZipSourceFile const& file, std::atomic<bool> const& stop) {
  auto source = open_source(folder, file);
  if (!source) return std::move(source.error()).about(file.name);
  // Replaced by a FIFO or device since the walk: reading it could block for ever.
  if (source->info().kind != platform::FileKind::regular) return fail(file.name + ": not a regular file");
  auto data = deflater.deflate_file(*source, scratch_dir_, entry_memory_, stop);
  if (!data) return std::move(data.error()).about(file.name);
  return data;
}

void DeflatePipeline::work() {
  Deflater deflater;
  SourceFolder folder;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return abort_ || next_ >= files_.size() || next_ < taken_ + window_; });
      if (abort_ || next_ >= files_.size()) return;
      index = next_++;
    }
    auto result = deflate_one(deflater, folder, files_[index], abort_);
    {
      std::lock_guard lock(mutex_);
      results_[index] = std::move(result);
    }
    ready_.notify_all();
  }
}

void DeflatePipeline::wait_deflated(std::size_t index) {
  if (inline_deflater_) return;
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return results_[index].has_value() || taken_ > index; });
}

ZipResult<DeflatedData> DeflatePipeline::take(std::size_t index) {
  if (inline_deflater_) {
    if (stop_) return fail("stopped");
    return deflate_one(*inline_deflater_, inline_folder_, files_[index], stop_);
  }
  std::unique_lock lock(mutex_);
  // Looked at before every entry, also one deflated already: deflaters that ran ahead would
  // otherwise keep a stopped writer busy to the end.
  for (;;) {
    if (stop_) {
      abort_ = true;
      room_.notify_all();
      return fail("stopped");
    }
    if (results_[index]) break;
    ready_.wait_for(lock, kStopPoll);
  }
  ZipResult<DeflatedData> result = std::move(*results_[index]);
  results_[index].reset();
  ++taken_;
  room_.notify_all();
  return result;
}

}  // namespace vt::server
