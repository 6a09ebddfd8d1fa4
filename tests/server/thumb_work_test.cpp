// The work a decode may do follows the size of the picture it gives: a GIF frame larger than its
// screen is decoded only as far as rows land on the screen, a file that asks for more decoding
// than its picture's size allows fails like a damaged one, and real files of every kind, the
// most scan-heavy progressive JPEG included, stay within it.
#include "server/thumb_fixtures.hpp"

#include "core/byte_budget.hpp"
#include "platform/file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vt::test {
namespace {

using server::ImageFormat;

// A picture's file and the decoder it is for.
struct DecodeCase {
  char const* name;
  ImageFormat format;
  std::string bytes;
};

std::vector<std::uint8_t> const kPalette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// Index (x + 2y) % 4 at each pixel: every row and column differs from its neighbours.
GifFrame striped_frame(int width, int height, bool interlaced) {
  GifFrame f{0, 0, width, height, interlaced, -1, {}};
  f.indices.resize(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) f.indices[std::size_t(y) * width + x] = std::uint8_t((x + 2 * y) % 4);
  return f;
}

// The screen shows the frame's top-left corner, whichever order the frame's rows are stored in.
void expect_corner_of(server::Picture const& picture, GifFrame const& frame) {
  auto const& p = as8(picture);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      std::uint8_t const index = frame.indices[std::size_t(y) * frame.width + x];
      std::uint8_t const* px = &p.samples[(std::size_t(y) * p.width + x) * 4];
      ASSERT_EQ(px[0], kPalette[index * 3u]) << x << "," << y;
      ASSERT_EQ(px[1], kPalette[index * 3u + 1]) << x << "," << y;
      ASSERT_EQ(px[3], 255) << x << "," << y;
    }
}

// The rows below the screen are never read: cut away, the file still gives the same picture.
TEST(ThumbWork, FrameBeyondItsScreenIsDecodedOnlyWhereItShows) {
  GifFrame const frame = striped_frame(64, 2048, false);
  std::string const gif = gif_bytes(8, 4, kPalette, {frame});
  for (std::size_t keep : {gif.size(), gif.size() / 2}) {
    SCOPED_TRACE(keep);
    auto decoded = decode_bytes(gif.substr(0, keep), ImageFormat::gif);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(as8(*decoded).width, 8u);
    EXPECT_EQ(as8(*decoded).height, 4u);
    expect_corner_of(*decoded, frame);
  }
  // An interlaced frame a little larger than its screen: its visible rows come from every pass.
  GifFrame const overhang = striped_frame(20, 21, true);
  auto decoded = decode_bytes(gif_bytes(16, 16, kPalette, {overhang}), ImageFormat::gif);
  ASSERT_TRUE(decoded) << decoded.error().text;
  expect_corner_of(*decoded, overhang);
}

TEST(ThumbWork, DecodingBeyondWhatThePictureAllowsFails) {
  // An interlaced frame stores the screen's odd rows in its last pass, after half the frame:
  // 4096 × 2560 on a 16 × 16 screen needs over five million pixels decoded for 256 shown.
  GifFrame const tall = striped_frame(4096, 2560, true);
  auto bomb = decode_bytes(gif_bytes(16, 16, kPalette, {tall}), ImageFormat::gif);
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().text.find("more decoding than its size allows"), std::string::npos) << bomb.error().text;
  // The same frame on a screen of its own size is an ordinary picture.
  auto whole = decode_bytes(gif_bytes(4096, 2560, kPalette, {tall}), ImageFormat::gif);
  ASSERT_TRUE(whole) << whole.error().text;
  expect_corner_of(*whole, tall);
}

// Large enough that the fixed allowance for small pictures is no part of the verdict.
TEST(ThumbWork, RealFilesStayWithinTheirAllowance) {
  auto const rgb = pattern_pixels(768, 768, 3);
  DecodeCase const cases[] = {
      {"jpeg baseline", ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::rgb)},
      {"jpeg progressive", ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::progressive)},
      {"jpeg one scan per band", ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::scan_per_band)},
      {"png interlaced", ImageFormat::png, png_bytes(rgb, true)},
      {"webp lossless", ImageFormat::webp, webp_lossless_bytes(rgb)},
  };
  for (auto const& [name, format, bytes] : cases) {
    SCOPED_TRACE(name);
    auto decoded = decode_bytes(bytes, format);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(as8(*decoded).width, 768u);
  }
}

// A stop, or a visitor who left, raises the decode's flag: every decoder ends at its next look
// and gives no picture, where the same file decodes with the flag down.
TEST(ThumbWork, ARaisedCancelFlagEndsEveryDecoder) {
  auto const rgb = pattern_pixels(64, 64, 3);
  DecodeCase const cases[] = {
      {"jpeg", ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::rgb)},
      {"png", ImageFormat::png, png_bytes(rgb)},
      {"gif", ImageFormat::gif, gif_bytes(8, 4, kPalette, {striped_frame(8, 4, false)})},
      {"webp", ImageFormat::webp, webp_lossless_bytes(rgb)},
  };
  auto const memory = ByteBudget::create(server::kDecodeMemoryLimit);
  TempTree tree;
  for (auto const& [name, format, bytes] : cases) {
    SCOPED_TRACE(name);
    auto const file = platform::File::open_read(tree.file(name, bytes));
    ASSERT_TRUE(file);
    for (bool const raised : {false, true}) {
      std::atomic<bool> const cancel{raised};
      server::DecodeClaim claim(*memory, cancel);
      auto const decoded = server::decode_image(*file, format, server::kDecodeMemoryLimit, &claim);
      EXPECT_EQ(decoded.has_value(), !raised) << (decoded ? std::string("a picture") : decoded.error().text);
    }
  }
}

}  // namespace
}  // namespace vt::test
