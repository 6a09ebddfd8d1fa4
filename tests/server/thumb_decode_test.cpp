// The picture decoders on pictures written by the same libraries: layouts, first frames, the
// memory limit checked from the header alone, and broken files that must fail without a crash.
#include "server/thumb_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vt::test {
namespace {

using server::ImageFormat;
using server::Picture;

// The values are compared as int so the difference cannot wrap. near(200, 203, 3) is true,
// near(200, 204, 3) is false.
bool near(std::uint8_t a, std::uint8_t b, int tolerance) { return std::abs(int(a) - int(b)) <= tolerance; }

// Lossless layouts come back exactly, in the decoder's own pixel format.
TEST(ThumbDecode, LosslessLayoutsComeBackExactly) {
  // Four 9 × 7 buffers with 1 to 4 channels. A lossless decoder must return each one sample for
  // sample.
  auto const grey = pattern_pixels(9, 7, 1);
  auto const grey_alpha = pattern_pixels(9, 7, 2);
  auto const rgb = pattern_pixels(9, 7, 3);
  auto const rgba = pattern_pixels(9, 7, 4);
  struct Case {
    char const* name;
    std::string bytes;
    ImageFormat format;
    // A reference to the local buffers above, so cases must not outlive them.
    PixelBuffer<std::uint8_t> const& expected;
  };
  Case const cases[] = {
      {"png grey", png_bytes(grey), ImageFormat::png, grey},
      {"png grey+alpha", png_bytes(grey_alpha), ImageFormat::png, grey_alpha},
      {"png rgb", png_bytes(rgb), ImageFormat::png, rgb},
      {"png rgba", png_bytes(rgba), ImageFormat::png, rgba},
      {"png rgb interlaced", png_bytes(rgb, true), ImageFormat::png, rgb},
      {"webp lossless rgba", webp_lossless_bytes(rgba), ImageFormat::webp, rgba},
  };
  for (auto const& [name, bytes, format, expected] : cases) {
    SCOPED_TRACE(name);
    auto decoded = decode_bytes(bytes, format);
    ASSERT_TRUE(decoded) << decoded.error().text;
    // as8 throws if the decoder returned 16-bit samples, so this also checks that 8-bit input
    // stays 8-bit.
    auto const& p = as8(*decoded);
    EXPECT_EQ(p.width, expected.width);
    EXPECT_EQ(p.height, expected.height);
    EXPECT_EQ(p.channels, expected.channels);
    EXPECT_EQ(p.samples, expected.samples);
  }
}

TEST(ThumbDecode, PngExpandsPalettesLowDepthsAndKeeps16Bits) {
  // Palette with a transparent entry: RGBA.
  auto palette = decode_bytes(png_palette_bytes(2, 1, {10, 20, 30, 40, 50, 60}, {0}, {0, 1}), ImageFormat::png);
  ASSERT_TRUE(palette);
  EXPECT_EQ(as8(*palette).channels, 4u);
  EXPECT_EQ(as8(*palette).samples, (std::vector<std::uint8_t>{10, 20, 30, 0, 40, 50, 60, 255}));

  // 1-bit grey is scaled to the full 8-bit range, so bits 1, 0, 1 become 255, 0, 255.
  auto bits = decode_bytes(png_grey1_bytes(3, 1, {1, 0, 1}), ImageFormat::png);
  ASSERT_TRUE(bits);
  EXPECT_EQ(as8(*bits).samples, (std::vector<std::uint8_t>{255, 0, 255}));

  PixelBuffer<std::uint16_t> const deep{2, 1, 3, {1, 256, 65535, 0, 4660, 32768}};
  auto decoded = decode_bytes(png16_bytes(deep), ImageFormat::png);
  ASSERT_TRUE(decoded);
  // get_if returns null if the decoder narrowed the 16-bit samples to 8 bits, which fails the next
  // assertion.
  auto const* p = std::get_if<PixelBuffer<std::uint16_t>>(&*decoded);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->samples, deep.samples);
}

TEST(ThumbDecode, JpegKindsDecodeToGreyOrRgb) {
  struct Case {
    char const* name;
    JpegKind kind;
    std::vector<std::uint8_t> stored;    // one flat colour as written
    std::vector<std::uint8_t> expected;  // as decoded
  };
  Case const cases[] = {
      {"baseline rgb", JpegKind::rgb, {200, 40, 90}, {200, 40, 90}},
      {"progressive rgb", JpegKind::progressive, {20, 140, 230}, {20, 140, 230}},
      {"grey", JpegKind::grey, {77}, {77}},
      {"adobe cmyk, stored inverted: red", JpegKind::adobe_cmyk, {255, 0, 0, 255}, {255, 0, 0}},
  };
  for (auto const& [name, kind, stored, expected] : cases) {
    SCOPED_TRACE(name);
    auto decoded = decode_bytes(jpeg_bytes(flat_pixels(24, 16, stored), kind), ImageFormat::jpeg);
    ASSERT_TRUE(decoded) << decoded.error().text;
    auto const& p = as8(*decoded);
    // This is checked first because the loop below picks the expected channel by i modulo the
    // channel count.
    ASSERT_EQ(p.channels, expected.size());
    EXPECT_EQ(p.width, 24u);
    EXPECT_EQ(p.height, 16u);
    // expected[i % size] cycles through the channels, so with RGB sample 4 is compared with the
    // green value.
    for (std::size_t i = 0; i < p.samples.size(); ++i)
      ASSERT_TRUE(near(p.samples[i], expected[i % expected.size()], 3)) << "sample " << i << " = " << int(p.samples[i]);
  }
}

TEST(ThumbDecode, GifGivesTheFirstFrameOnItsScreen) {
  std::vector<std::uint8_t> const palette = {0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0};
  // The frame covers x 1–2 and y 1–3 of the 4 × 4 screen. Its rows are [1,3], [1,1], [1,1], so
  // screen (2,1) holds the transparent index.
  GifFrame first{1, 1, 2, 3, true, 3, {1, 3, 1, 1, 1, 1}};  // interlaced, index 3 transparent
  // A full-screen frame of index 2. If any canvas pixel took its colour, the decoder would be
  // compositing past the first frame.
  GifFrame second{0, 0, 4, 4, false, -1, std::vector<std::uint8_t>(16, 2)};
  auto decoded = decode_bytes(gif_bytes(4, 4, palette, {first, second}), ImageFormat::gif);
  ASSERT_TRUE(decoded) << decoded.error().text;
  auto const& p = as8(*decoded);
  ASSERT_EQ(p.channels, 4u);
  ASSERT_EQ(p.width, 4u);
  ASSERT_EQ(p.height, 4u);
  // Pixel (x, y) starts at sample (y·4 + x)·4 on the 4-wide RGBA canvas, so (2,3) starts at 56.
  auto px = [&](int x, int y) {
    auto const* s = &p.samples[(std::size_t(y) * 4 + x) * 4];
    return std::vector<std::uint8_t>(s, s + 4);
  };
  std::vector<std::uint8_t> const red = {255, 0, 0, 255}, clear = {0, 0, 0, 0};
  EXPECT_EQ(px(1, 1), red);
  EXPECT_EQ(px(2, 1), clear);  // transparent index leaves the empty canvas
  EXPECT_EQ(px(1, 3), red);    // last stored row of the interlaced frame
  EXPECT_EQ(px(2, 3), red);
  EXPECT_EQ(px(0, 0), clear);  // outside the frame
  EXPECT_EQ(px(3, 3), clear);
}

TEST(ThumbDecode, WebpStillAndAnimatedFirstFrame) {
  auto lossy = decode_bytes(webp_lossy_bytes(flat_pixels(16, 8, {30, 160, 220})), ImageFormat::webp);
  ASSERT_TRUE(lossy) << lossy.error().text;
  EXPECT_EQ(as8(*lossy).channels, 3u);
  // Lossy coding gets a wider tolerance. Sample 0 is the first pixel's red and sample 2 its blue.
  EXPECT_TRUE(near(as8(*lossy).samples[0], 30, 6));
  EXPECT_TRUE(near(as8(*lossy).samples[2], 220, 6));

  auto const red = flat_pixels(6, 5, {255, 0, 0, 255});
  auto const blue = flat_pixels(6, 5, {0, 0, 255, 255});
  // Both frames are lossless and cover the whole canvas, so the result must equal the red frame
  // exactly.
  auto animated = decode_bytes(webp_animation_bytes({red, blue}), ImageFormat::webp);
  ASSERT_TRUE(animated) << animated.error().text;
  EXPECT_EQ(as8(*animated).width, 6u);
  EXPECT_EQ(as8(*animated).samples, red.samples);
}

// Content is never sniffed: each format's bytes fail in every other decoder, and empty files fail.
TEST(ThumbDecode, WrongOrEmptyContentFails) {
  auto const rgb = pattern_pixels(8, 8, 3);
  std::pair<ImageFormat, std::string> const files[] = {
      {ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::rgb)},
      {ImageFormat::png, png_bytes(rgb)},
      {ImageFormat::gif, gif_bytes(8, 8, {0, 0, 0}, {{0, 0, 8, 8, false, -1, std::vector<std::uint8_t>(64, 0)}})},
      {ImageFormat::webp, webp_lossless_bytes(rgb)},
  };
  // All 16 pairs are tried, and only the 4 where owner and decoder match may decode.
  for (auto const& [owner, bytes] : files)
    for (auto const& [decoder, ignored] : files) {
      SCOPED_TRACE(::testing::Message() << int(owner) << " read as " << int(decoder));
      EXPECT_EQ(decode_bytes(bytes, decoder).has_value(), owner == decoder);
      EXPECT_FALSE(decode_bytes("", decoder));
    }
}

// The limit counts decoded bytes per the decoder's format: 16-bit PNG samples count twice.
TEST(ThumbDecode, MemoryLimitRefusesBeforeDecoding) {
  // 20 × 10 × 3 = 600 bytes. A limit of 599 is one byte short, and the error text must name the
  // limit, not report damage.
  auto const rgb = pattern_pixels(20, 10, 3);  // 600 bytes of pixels
  std::pair<ImageFormat, std::string> const files[] = {
      {ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::rgb)},
      {ImageFormat::png, png_bytes(rgb)},
      {ImageFormat::webp, webp_lossless_bytes(rgb)},
  };
  for (auto const& [format, bytes] : files) {
    SCOPED_TRACE(int(format));
    auto refused = decode_bytes(bytes, format, 599);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("limit"), std::string::npos) << refused.error().text;
  }
  // 100 grey samples of 2 bytes each make 200 bytes, so 199 is refused while 1 MiB is plenty.
  PixelBuffer<std::uint16_t> const deep{10, 10, 1, std::vector<std::uint16_t>(100, 7)};
  EXPECT_FALSE(decode_bytes(png16_bytes(deep), ImageFormat::png, 199));
  EXPECT_TRUE(decode_bytes(png16_bytes(deep), ImageFormat::png, 1 << 20));
  // GIF decodes to RGBA (4 channels), so 10 × 10 needs 400 bytes and 399 is refused.
  auto const gif = gif_bytes(10, 10, {0, 0, 0}, {{0, 0, 10, 10, false, -1, std::vector<std::uint8_t>(100, 0)}});
  EXPECT_FALSE(decode_bytes(gif, ImageFormat::gif, 399));
}

}  // namespace
}  // namespace vt::test
