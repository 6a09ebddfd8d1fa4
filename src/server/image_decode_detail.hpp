#pragma once
// Shared plumbing of the per-format decoders: a buffered reader that C callbacks can use without
// exceptions, and the memory budget every decoder charges before it allocates.
#include "server/image_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vt::server::detail {

// Sequential buffered reads over an open file. Every member is noexcept, so the C libraries'
// callbacks can call it and report a short read their own way. Not thread-safe.
class FileByteReader {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  // A raised `cancel` ends the reading as if the file had ended.
  explicit FileByteReader(platform::File const& file, std::atomic<bool> const* cancel = nullptr)
      : file_(file), cancel_(cancel) {}

  // The next buffered chunk, refilled from the file when empty; empty at the end or on a read
  // failure. The chunk counts as consumed.
  std::span<std::uint8_t const> next_chunk() noexcept;
  // Copies up to out.size() bytes; fewer only at the end of the file or on a read failure.
  std::size_t read(std::span<std::uint8_t> out) noexcept;
  // Skips n bytes of the file (past the end is allowed; later reads then give nothing).
  void skip(std::uint64_t n) noexcept;

 private:
  bool refill() noexcept;
  // True once a read failed or `cancel` is raised; every read looks, so a decode stops soon.
  bool stopped() noexcept;

  platform::File const& file_;
  std::atomic<bool> const* cancel_;
  std::uint64_t offset_ = 0;  // file offset of the byte after the buffered ones
  std::unique_ptr<std::uint8_t[]> buffer_{new std::uint8_t[kChunk]};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool failed_ = false;
};

// The bytes a decode may still take: pixels first, then the decoder's working memory. With a
// claim, what it takes is reserved from the memory shared by all decodes as well (waiting for it).
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit, DecodeClaim* claim = nullptr) : left_(limit), claim_(claim) {}
  bool take(std::uint64_t bytes) {
    if (bytes > left_ || (claim_ && !claim_->take(bytes))) return false;
    left_ -= bytes;
    return true;
  }
  std::uint64_t left() const { return left_; }
  // For the readers: a raised flag ends the decode at its next read.
  std::atomic<bool> const* cancel() const { return claim_ ? &claim_->cancel() : nullptr; }
  bool cancelled() const { return claim_ && claim_->cancel().load(); }

 private:
  std::uint64_t left_;
  DecodeClaim* claim_;
};

// a × b, saturated at UINT64_MAX.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// A zeroed buffer of the header's size. The pixels are charged to the budget first, then the
// decoder's `working` memory; a failure when the header is empty or either does not fit.
template <class Sample>
Result<PixelBuffer<Sample>> allocate_pixels(ImageHeader const& header, MemoryBudget& budget,
                                            std::uint64_t working = 0);

inline Failure damaged(char const* what) { return fail(std::string("damaged picture: ") + what); }
inline Failure over_limit() { return fail("picture exceeds the decoding memory limit"); }

Result<Picture> decode_jpeg(platform::File const& file, MemoryBudget& budget);
Result<Picture> decode_png(platform::File const& file, MemoryBudget& budget);
Result<Picture> decode_gif(platform::File const& file, MemoryBudget& budget);
Result<Picture> decode_webp(platform::File const& file, MemoryBudget& budget);

}  // namespace vt::server::detail
