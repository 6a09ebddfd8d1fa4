/*
 * Dispatches picture decoding to the per-format decoders and supplies what they share: a buffered,
 * cancellable reader over the file, and pixel allocation that charges the decode's budget. When a
 * decode has a DecodeClaim, each budget take is also reserved from the memory all decodes share. A
 * failed take records how much the request should wait for. Allocation failures inside any decoder
 * become a failure result. The per-picture work allowance is granted together with the pixel
 * buffer.
 */
#include "server/thumb/image_decode.hpp"

#include "server/thumb/image_decode_detail.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vt::server {

namespace detail {

bool FileByteReader::refill() noexcept {
  if (failed_) return false;
  auto got = file_.read_at(offset_, std::span<char>(reinterpret_cast<char*>(buffer_.get()), kChunk));
  // A failed read is sticky: every later read and chunk gives nothing.
  if (!got) {
    failed_ = true;
    return false;
  }
  offset_ += *got;
  pos_ = 0;
  len_ = *got;
  // A zero-byte read is the end of the file; failed_ stays clear, so a later call reads again.
  return len_ > 0;
}

bool FileByteReader::stopped() noexcept {
  if (cancel_ && cancel_->load()) failed_ = true;
  return failed_;
}

std::span<std::uint8_t const> FileByteReader::next_chunk() noexcept {
  // The whole buffered rest is handed out at once and counted as consumed.
  if (stopped() || (pos_ == len_ && !refill())) return {};
  std::span<std::uint8_t const> chunk(buffer_.get() + pos_, len_ - pos_);
  pos_ = len_;
  return chunk;
}

std::size_t FileByteReader::read(std::span<std::uint8_t> out) noexcept {
  if (stopped()) return 0;
  std::size_t done = 0;
  while (done < out.size()) {
    if (pos_ == len_ && !refill()) break;
    std::size_t const n = std::min(out.size() - done, len_ - pos_);
    std::memcpy(out.data() + done, buffer_.get() + pos_, n);
    pos_ += n;
    done += n;
  }
  return done;
}

void FileByteReader::skip(std::uint64_t n) noexcept {
  std::size_t const buffered = len_ - pos_;
  if (n <= buffered) {
    pos_ += static_cast<std::size_t>(n);
    return;
  }
  n -= buffered;
  pos_ = len_ = 0;
  // Skipping only moves the file offset, so nothing is read for skipped bytes; the offset is
  // clamped at the largest value instead of wrapping.
  std::uint64_t const room = std::numeric_limits<std::uint64_t>::max() - offset_;
  offset_ += std::min(n, room);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The check a > 0 keeps the division away from zero; any product past UINT64_MAX gives
  // UINT64_MAX.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

template <class Sample>
Result<PixelBuffer<Sample>> allocate_pixels(ImageHeader const& header, DecodeBudget& budget, std::uint64_t working) {
  if (header.width == 0 || header.height == 0 || header.channels == 0) return damaged("empty picture");
  std::uint64_t const bytes = decoded_size(header);
  // One reservation for both: a decode never holds part of the shared memory while waiting for more.
  std::uint64_t const total = bytes + working < bytes ? std::numeric_limits<std::uint64_t>::max() : bytes + working;
  if (!budget.take(total)) return over_limit();
  // For a 100 × 50 picture this allows 100·50·2 = 10000 pixels of work, plus the floor below.
  budget.allow_work(saturating_mul(saturating_mul(header.width, header.height), kWorkPerPixel));
  budget.allow_work(kWorkFloor);
  PixelBuffer<Sample> pixels;
  pixels.width = header.width;
  pixels.height = header.height;
  pixels.channels = header.channels;
  // The byte count is converted to samples: 16-bit samples take two bytes each.
  pixels.samples.resize(static_cast<std::size_t>(bytes / sizeof(Sample)));
  return pixels;
}

template Result<PixelBuffer<std::uint8_t>> allocate_pixels(ImageHeader const&, DecodeBudget&, std::uint64_t);
template Result<PixelBuffer<std::uint16_t>> allocate_pixels(ImageHeader const&, DecodeBudget&, std::uint64_t);

}  // namespace detail

std::optional<ImageFormat> image_format_for_extension(std::string_view lower_ext) {
  if (lower_ext == "jpg" || lower_ext == "jpeg") return ImageFormat::jpeg;
  if (lower_ext == "png") return ImageFormat::png;
  if (lower_ext == "gif") return ImageFormat::gif;
  if (lower_ext == "webp") return ImageFormat::webp;
  return std::nullopt;
}

std::uint64_t decoded_size(ImageHeader const& header) {
  std::uint64_t const per_pixel = std::uint64_t{header.channels} * header.bytes_per_sample;
  return detail::saturating_mul(detail::saturating_mul(header.width, header.height), per_pixel);
}

bool DecodeClaim::take(std::uint64_t bytes) {
  if (cancel_.load()) return false;
  std::uint64_t const total =
      taken_ + bytes < taken_ ? std::numeric_limits<std::uint64_t>::max() : taken_ + bytes;
  // A grant that still covers the running total is drawn on without touching the shared memory.
  if (grant_ && total <= grant_.bytes()) {
    taken_ = total;
    return true;
  }
  // A new grant is sought only when none is held. With a grant of 10 MB, 8 MB taken and 4 MB
  // asked, the total of 12 MB fails and becomes wanted_.
  if (!grant_) grant_ = memory_.try_acquire(total);
  if (grant_ && total <= grant_.bytes()) {
    taken_ = total;
    return true;
  }
  wanted_ = total;  // the whole again, in one grant: a decode never waits holding part of it
  return false;
}

Result<Picture> decode_image(platform::File const& file, ImageFormat format, std::uint64_t memory_limit,
                             DecodeClaim* claim) {
  detail::DecodeBudget budget(memory_limit, claim);
  try {
    switch (format) {
      case ImageFormat::jpeg: return detail::decode_jpeg(file, budget);
      case ImageFormat::png: return detail::decode_png(file, budget);
      case ImageFormat::gif: return detail::decode_gif(file, budget);
      case ImageFormat::webp: return detail::decode_webp(file, budget);
    }
  } catch (std::bad_alloc const&) {
    // The claim is marked, so its request is told to come back later rather than that the picture
    // is unusable.
    if (claim) claim->note_out_of_memory();
    return fail("out of memory while decoding");
  }
  // Reached only for a format value outside the enum's four cases.
  return fail("unknown picture format");
}

}  // namespace vt::server
