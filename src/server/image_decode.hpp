#pragma once
// Picture decoding for thumbnails: JPEG, PNG, GIF (first frame) and WebP (still, or the first
// frame of an animation) into plain pixel buffers. Each decoder reads the header first and refuses
// a picture whose pixels would not fit the memory limit before it takes any pixel memory; the
// decoder's own working memory is charged against what is left. Damaged, truncated or unsupported
// files give a failure, never a crash. Blocking: run on the blocking pool.
#include "core/result.hpp"
#include "platform/file.hpp"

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

// Decodes the open file from its start with the decoder of `format`; the content is not sniffed.
Result<Picture> decode_image(platform::File const& file, ImageFormat format,
                             std::uint64_t memory_limit = kDecodeMemoryLimit);

}  // namespace vt::server
