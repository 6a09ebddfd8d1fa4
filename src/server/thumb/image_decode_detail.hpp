#pragma once
// Shared plumbing of the per-format decoders: a buffered reader that C callbacks can use without
// exceptions, and the budget of memory and work every decoder charges.
#include "server/thumb/image_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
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

// What a decode may still spend. Memory: pixels first, then the decoder's working memory; with a
// claim, what it takes is reserved from the memory shared by all decodes as well (waiting for it).
// Work: pixels decoded, counted as each row's width when the row is decoded; the allowance comes
// with the picture's pixels (allocate_pixels), so the work a file may ask for follows the size of
// what it shows. Not thread-safe.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t memory_limit, DecodeClaim* claim = nullptr)
      : memory_left_(memory_limit), claim_(claim) {}
  bool take(std::uint64_t bytes) {
    if (bytes > memory_left_ || (claim_ && !claim_->take(bytes))) return false;
    memory_left_ -= bytes;
    return true;
  }
  std::uint64_t left() const { return memory_left_; }

  void allow_work(std::uint64_t pixels) { work_left_ = saturating_add(work_left_, pixels); }
  // False once the allowance is spent or the decode is cancelled: the decode stops there.
  bool spend_work(std::uint64_t pixels) {
    overspent_ = overspent_ || pixels > work_left_;
    if (overspent_ || cancelled()) return false;
    work_left_ -= pixels;
    return true;
  }
  // True once the work allowance ran out.
  bool overspent() const { return overspent_; }

  // For the readers: a raised flag ends the decode at its next read.
  std::atomic<bool> const* cancel() const { return claim_ ? &claim_->cancel() : nullptr; }
  bool cancelled() const { return claim_ && claim_->cancel().load(); }

 private:
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a + b < a ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }

  std::uint64_t memory_left_;
  std::uint64_t work_left_ = 0;
  bool overspent_ = false;
  DecodeClaim* claim_;
};

// Work every picture may spend besides its allowance, so a tiny canvas still decodes a frame a
// little larger than itself: a few milliseconds of decoding.
inline constexpr std::uint64_t kWorkFloor = std::uint64_t{4} << 20;
// The allowance per pixel of the picture: every row decoded twice over, room for a frame that
// overhangs its canvas a little.
inline constexpr std::uint64_t kWorkPerPixel = 2;

// a × b, saturated at UINT64_MAX.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// A zeroed buffer of the header's size. The pixels are charged to the budget first, then the
// decoder's `working` memory; a failure when the header is empty or either does not fit. Grants
// the decode its work allowance for a picture of this size.
template <class Sample>
Result<PixelBuffer<Sample>> allocate_pixels(ImageHeader const& header, DecodeBudget& budget,
                                            std::uint64_t working = 0);

inline Failure damaged(char const* what) { return fail(std::string("damaged picture: ") + what); }
inline Failure over_limit() { return fail("picture exceeds the decoding memory limit"); }
// A decode that stopped short: over its work allowance, or damaged.
inline Failure stopped(DecodeBudget const& budget, char const* what) {
  return budget.overspent() ? damaged("more decoding than its size allows") : damaged(what);
}

Result<Picture> decode_jpeg(platform::File const& file, DecodeBudget& budget);
Result<Picture> decode_png(platform::File const& file, DecodeBudget& budget);
Result<Picture> decode_gif(platform::File const& file, DecodeBudget& budget);
Result<Picture> decode_webp(platform::File const& file, DecodeBudget& budget);

}  // namespace vt::server::detail
