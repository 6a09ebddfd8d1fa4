#pragma once
// One archive entry's content, deflated ahead of the archive writer: the CRC-32, both sizes and
// the compressed bytes, kept in memory up to a bound and in a nameless scratch file beyond it.
#include "server/zip/zip_error.hpp"
#include "platform/file.hpp"
#include "platform/zip_fs.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vt::server {

// Source files are read through a buffer of this size.
inline constexpr std::size_t kZipCopyBuffer = 8192;
// Compressed bytes of one entry held in memory, at most, before the rest goes to a scratch file.
inline constexpr std::size_t kZipMemorySpool = 1024 * 1024;

struct DeflatedData {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;             // of the source content
  std::uint64_t compressed_size = 0;  // head.size() plus what the scratch file holds
  std::string head;
  std::optional<platform::OutputFile> spill;
};

// A raw-deflate stream at level 6 (the window and memory of zlib's defaults), reused from one
// entry to the next. Not thread-safe: one per compressing thread.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(Deflater const&) = delete;
  Deflater& operator=(Deflater const&) = delete;

  // Reads `source` to its end (its current content, whatever its size was earlier) and deflates
  // it, keeping up to `memory` compressed bytes in `head`; a scratch file for the overflow is made
  // in `scratch_dir`. Fails on a read or write error, or with "stopped" once `stop` is set.
  ZipResult<DeflatedData> deflate_file(platform::File const& source, std::filesystem::path const& scratch_dir,
                                    std::size_t memory, std::atomic<bool> const& stop);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace vt::server
