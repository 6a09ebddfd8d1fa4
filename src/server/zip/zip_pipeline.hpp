#pragma once
// Deflates an archive's files on several threads while the writer places finished entries in walk
// order. At most a small window of entries is deflated ahead of the writer, and the window's
// entries share one memory bound, so memory stays bounded whatever the folder and the thread count.
#include "server/zip/zip_deflate.hpp"
#include "server/zip/zip_walk.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vt::server {

// Compressed bytes that the whole look-ahead window keeps in memory at most; an entry's share of
// it is never more than kZipMemorySpool.
inline constexpr std::size_t kZipLookAheadMemory = 8 * 1024 * 1024;

// The folder a deflating thread opened last. Files come in walk order, so the next file is most
// often in the same folder and is opened beneath it without looking the folder up again.
struct SourceFolder {
  std::size_t index = static_cast<std::size_t>(-1);  // into ZipEntries::folders
  platform::UniqueFd fd;
};

// Shared between the writer's thread (take) and the deflating threads it owns; every member
// below the mutex is guarded by it. Destroying the pipeline stops and joins its threads.
class DeflatePipeline {
 public:
  // Every file is opened beneath `root`, the folder the entries were walked from, one name at a
  // time and never through a link, so nothing outside it is ever read.
  DeflatePipeline(ZipEntries const& entries, platform::UniqueFd const& root, std::filesystem::path scratch_dir,
                  unsigned threads, std::atomic<bool> const& stop);
  ~DeflatePipeline();
  DeflatePipeline(DeflatePipeline const&) = delete;
  DeflatePipeline& operator=(DeflatePipeline const&) = delete;

  // The deflated content of files[index], waiting for it. Call with 0, 1, 2, ... in order.
  // Fails with the file's error, or with "stopped" once the caller's `stop` is set.
  ZipResult<DeflatedData> take(std::size_t index);

  // Waits until files[index] has been deflated (or has failed) and not yet taken, without taking
  // it; at once when no thread deflates ahead of the writer. Lets a caller, a test above all, act
  // at a known point instead of guessing how long a deflate takes.
  void wait_deflated(std::size_t index);

 private:
  void work();
  ZipResult<DeflatedData> deflate_one(Deflater& deflater, SourceFolder& folder, ZipSourceFile const& file,
                                      std::atomic<bool> const& stop);
  ZipResult<platform::File> open_source(SourceFolder& folder, ZipSourceFile const& file) const;

  std::vector<ZipSourceFile> const& files_;
  std::vector<std::string> const& folders_;
  platform::UniqueFd const& root_;
  std::filesystem::path const scratch_dir_;
  std::atomic<bool> const& stop_;
  std::size_t const window_;
  std::size_t const entry_memory_;  // compressed bytes of one entry kept in memory
  std::atomic<bool> abort_{false};  // set under the mutex; read by deflating threads without it
  std::mutex mutex_;
  std::condition_variable ready_;  // a result arrived
  std::condition_variable room_;   // the writer took one, or the pipeline is ending
  std::vector<std::optional<ZipResult<DeflatedData>>> results_;
  std::size_t next_ = 0;   // the next file a thread starts on
  std::size_t taken_ = 0;  // files the writer has taken
  std::vector<std::thread> threads_;
  std::optional<Deflater> inline_deflater_;  // when no thread could be started
  SourceFolder inline_folder_;
};

}  // namespace vt::server
