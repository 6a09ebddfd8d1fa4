#pragma once
// Picture decoding for thumbnails: JPEG, PNG, GIF (first frame) and WebP (still, or the first
// frame of an animation) into plain pixel buffers. Each decoder reads the header first and refuses
// a picture whose pixels would not fit the memory limit before it takes any pixel memory; the
// decoder's own working memory is charged against what is left. Work is bounded too: a file can
// ask for far more decoding than its picture shows (a frame much larger than its canvas, endless
// scans), so each decode may spend only a few times the picture's pixel count, and fails like a
// damaged file past that. Damaged, truncated or unsupported files give a failure, never a crash.
// Blocking: run on the blocking pool.
#include "core/result.hpp"
#include "platform/file.hpp"
#include "core/byte_budget.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace vt::server {

enum class ImageFormat { jpeg, png, gif, webp };

// The decoder for an ASCII lower-cased file extension; none for anything else.
std::optional<ImageFormat> image_format_for_extension(std::string_view lower_ext);

// Rows top to bottom, pixels left to right, `channels` interleaved samples per pixel:
// 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
template <class Sample>
struct PixelBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;
  std::vector<Sample> samples;
};

// The pixel format is the decoder's: 16-bit PNGs stay 16-bit, everything else is 8-bit.
using Picture = std::variant<PixelBuffer<std::uint8_t>, PixelBuffer<std::uint16_t>>;

inline constexpr std::uint64_t kDecodeMemoryLimit = std::uint64_t{512} * 1024 * 1024;

// What a header promises, before any pixel is decoded.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;
  unsigned bytes_per_sample = 1;
};

// Bytes the decoded pixels need; saturates instead of overflowing.
std::uint64_t decoded_size(ImageHeader const& header);

// One decode's part of the shared pixel budget, given back when the claim ends (so it must
// outlive the decoded picture). It holds at most one grant: either the one its request waited for,
// or one taken at once when the memory was free. When the memory is not free the decode fails
// and wanted() says how much its request should wait for before trying again; the thread is
// never held waiting. Its cancel flag also stops the decode between reads and rows. Not
// thread-safe.
class DecodeClaim {
 public:
  DecodeClaim(ByteBudget& memory, std::atomic<bool> const& cancel, ByteBudget::Grant grant = {})
      : memory_(memory), cancel_(cancel), grant_(std::move(grant)) {}
  DecodeClaim(DecodeClaim const&) = delete;
  DecodeClaim& operator=(DecodeClaim const&) = delete;

  bool take(std::uint64_t bytes);
  std::atomic<bool> const& cancel() const { return cancel_; }
  // After a take that failed for want of free memory: all this decode asked for; else 0.
  std::uint64_t wanted() const { return wanted_; }
  // The system had no memory for the work (an allocation failed): the picture may be fine, so
  // its request is told to come back rather than that there is none.
  void note_out_of_memory() { out_of_memory_ = true; }
  bool out_of_memory() const { return out_of_memory_; }

 private:
  ByteBudget& memory_;
  std::atomic<bool> const& cancel_;
  ByteBudget::Grant grant_;
  std::uint64_t taken_ = 0;  // of the grant
  std::uint64_t wanted_ = 0;
  bool out_of_memory_ = false;
};

// Decodes the open file from its start with the decoder of `format`; the content is not sniffed.
// With a claim, the decode's memory is reserved from its shared pool too.
Result<Picture> decode_image(platform::File const& file, ImageFormat format,
                             std::uint64_t memory_limit = kDecodeMemoryLimit, DecodeClaim* claim = nullptr);

}  // namespace vt::server
