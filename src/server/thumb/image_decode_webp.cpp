// WebP through libwebp: a still picture as RGB (RGBA with alpha), an animation's first frame as
// its full RGBA canvas through libwebpdemux. libwebp needs the whole file in memory, so the file's
// bytes are charged to the budget as working memory along with the decoder's own planes.
#include "server/thumb/image_decode_detail.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vt::server::detail {

namespace {

// The RIFF header and the first chunk, which hold the canvas size and the feature flags.
constexpr std::size_t kProbeBytes = 64 * 1024;

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

bool read_prefix(platform::File const& file, std::vector<std::uint8_t>& data, std::size_t size) {
  data.resize(size);
  std::size_t done = 0;
  while (done < size) {
    auto got = file.read_at(done, std::span<char>(reinterpret_cast<char*>(data.data()) + done, size - done));
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

// Beyond the pixels: lossless data is decoded through a full ARGB plane, alpha through a plane of
// its own; the animation decoder keeps the current and the previous canvas besides the frame.
std::uint64_t working_memory(WebPBitstreamFeatures const& f) {
  std::uint64_t const pixels = saturating_mul(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height));
  if (f.has_animation) return saturating_mul(pixels, 12);
  if (f.format == 2) return saturating_mul(pixels, 4);
  return f.has_alpha ? pixels : 0;
}

bool decode_still(std::vector<std::uint8_t> const& data, PixelBuffer<std::uint8_t>& out) {
  std::size_t const stride = std::size_t{out.width} * out.channels;
  std::uint8_t* done = out.channels == 4
                           ? WebPDecodeRGBAInto(data.data(), data.size(), out.samples.data(), out.samples.size(),
                                                static_cast<int>(stride))
                           : WebPDecodeRGBInto(data.data(), data.size(), out.samples.data(), out.samples.size(),
                                               static_cast<int>(stride));
  return done != nullptr;
}

bool decode_first_frame(std::vector<std::uint8_t> const& data, PixelBuffer<std::uint8_t>& out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData const webp{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&webp, &options));
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return false;
  if (info.canvas_width != out.width || info.canvas_height != out.height) return false;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
  std::memcpy(out.samples.data(), frame, out.samples.size());
  return true;
}

}  // namespace

Result<Picture> decode_webp(platform::File const& file, DecodeBudget& budget) {
  std::uint64_t const size = file.info().size;
  if (size == 0) return damaged("webp");
  if (size > budget.left()) return over_limit();
  std::vector<std::uint8_t> data;
  if (!read_prefix(file, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, kProbeBytes))))
    return damaged("webp");
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA && data.size() < size) {
    // Metadata chunks before the picture data: the whole file is needed anyway.
    if (!read_prefix(file, data, static_cast<std::size_t>(size))) return damaged("webp");
    status = WebPGetFeatures(data.data(), data.size(), &features);
  }
  if (status != VP8_STATUS_OK || features.width <= 0 || features.height <= 0) return damaged("webp");

  bool const rgba = features.has_alpha || features.has_animation;
  ImageHeader const header{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                           rgba ? 4u : 3u, 1};
  auto pixels = allocate_pixels<std::uint8_t>(header, budget, size + working_memory(features));
  if (!pixels) return pixels.error();
  if (data.size() < size && !read_prefix(file, data, static_cast<std::size_t>(size))) return damaged("webp");
  // libwebp decodes in one call, so its work (one pass over the canvas: an animation's frames lie
  // within it) is charged before.
  if (!budget.spend_work(saturating_mul(header.width, header.height))) return stopped(budget, "webp");
  bool const ok = features.has_animation ? decode_first_frame(data, *pixels) : decode_still(data, *pixels);
  if (!ok) return damaged("webp");
  return Picture(std::move(*pixels));
}

}  // namespace vt::server::detail
