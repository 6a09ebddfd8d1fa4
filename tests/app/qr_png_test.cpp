/*
 * Checks the QR PNG encoder. qr_image_layout turns a symbol's side in modules into a scale and a
 * picture side. qr_png draws the symbol from qr::encode_qr at that scale inside a light border as
 * 8-bit grey. encode_grey_png turns a grey pixel buffer of a given side into the file. Results are
 * read back through png_file.hpp, which checks chunk CRCs and decodes pixels with libpng.
 */
#include "app/qr_png.hpp"
#include "png_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vt::app {
namespace {

constexpr std::string_view kLink = "https://quiet-river-stone-lamp.trycloudflare.com/";

// modules is the symbol side plus four light modules on each side, and scale is the least whole
// number whose product with modules reaches 512: version 1 has 21 + 8 = 29 modules, 29 × 17 = 493
// falls short, so 18 gives 522.
TEST(QrImageLayout, SmallestScaleReachingFiveHundredTwelvePixels) {
  struct Case {
    int version, modules, scale, side;
  };
  constexpr std::array cases{
      Case{1, 29, 18, 522}, Case{3, 37, 14, 518}, Case{4, 41, 13, 533},
      Case{10, 65, 8, 520}, Case{36, 169, 4, 676}, Case{40, 185, 3, 555},
  };
  for (auto const& [version, modules, scale, side] : cases) {
    SCOPED_TRACE(version);
    QrImageLayout const layout = qr_image_layout(17 + 4 * version);
    EXPECT_EQ(layout.modules, modules);
    EXPECT_EQ(layout.scale, scale);
    EXPECT_EQ(layout.side, side);
  }
  for (int version = 1; version <= 40; ++version) {
    SCOPED_TRACE(version);
    QrImageLayout const layout = qr_image_layout(17 + 4 * version);
    EXPECT_GE(layout.side, 512);
    // Shows the scale is minimal, because one step smaller drops the side below 512.
    EXPECT_LT(layout.side - layout.modules, 512);  // one pixel less per module would not do
    EXPECT_GE(layout.side, 513);
    // The largest side, 676, comes from version 36 at scale 4.
    EXPECT_LE(layout.side, 676);
  }
}

struct ImageCase {
  std::string_view label;
  std::string text;
  int version;
  std::uint32_t side;
};

// Text lengths near version limits: 43 and 62 letters both still fit version 4, and 2331 bytes
// fits version 40 while the 2332-byte case below fails.
std::array<ImageCase, 5> const image_cases{{
    {"empty text", "", 1, 522},
    {"43 letters", std::string(43, 'q'), 4, 533},
    {"62 letters", std::string(62, 'q'), 4, 533},
    {"share link", std::string(kLink), 4, 533},
    {"2331 bytes", std::string(2331, 'a'), 40, 555},
}};

TEST(QrPng, HeaderDataAndEndOnly) {
  for (auto const& [label, text, version, side] : image_cases) {
    SCOPED_TRACE(label);
    auto const png = qr_png(text);
    ASSERT_TRUE(png.has_value()) << png.error().text;
    std::vector<test::PngChunk> const chunks = test::png_chunks(*png);
    // There must be at least a header, one data chunk and the end chunk; every chunk between the
    // first and the last must be IDAT, and every CRC must match.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_TRUE(chunks[i].crc_ok) << i;
      if (i > 0 && i + 1 < chunks.size()) {
        EXPECT_EQ(chunks[i].type, "IDAT") << i;
      }
    }
    test::PngHeader const header = test::png_header(chunks.front());
    EXPECT_EQ(header.width, side);
    EXPECT_EQ(header.height, side);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 0);  // greyscale
    EXPECT_EQ(header.compression, 0);
    EXPECT_EQ(header.filter, 0);
    EXPECT_EQ(header.interlace, 0);
  }
}

TEST(QrPng, EveryModuleIsAnSByBlockInsideALightBorder) {
  for (auto const& [label, text, version, side] : image_cases) {
    SCOPED_TRACE(label);
    auto const symbol = qr::encode_qr(text);
    ASSERT_TRUE(symbol.has_value());
    ASSERT_EQ(symbol->version, version);
    auto const png = qr_png(text);
    ASSERT_TRUE(png.has_value());
    test::DecodedPng const image = test::decode_png(*png, 1);
    ASSERT_EQ(image.width, side);
    ASSERT_EQ(image.pixels.size(), std::size_t{side} * side);
    // The scale comes from the same layout function, so the border of four modules is four times
    // that scale.
    int const scale = qr_image_layout(symbol->size).scale;
    int const border = 4 * scale;  // 52 pixels for version 4
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        int const mx = static_cast<int>(x) - border, my = static_cast<int>(y) - border;
        bool const inside = mx >= 0 && my >= 0 && mx < symbol->size * scale && my < symbol->size * scale;
        // Each pixel maps back to a module by integer division; inside the symbol it is black
        // where the module is dark, and everything else, including the border, is white.
        std::uint8_t const expected = inside && symbol->is_dark(my / scale, mx / scale) ? 0 : 255;
        if (image.pixels[std::size_t{y} * side + x] != expected) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(QrPng, TextBeyondVersion40IsDataTooLong) {
  for (std::size_t length : {std::size_t{2332}, std::size_t{6000}}) {
    auto const png = qr_png(std::string(length, 'a'));
    ASSERT_TRUE(png.has_error());
    EXPECT_EQ(png.error().text, "data too long");
  }
}

TEST(EncodeGreyPng, RefusesABufferOfTheWrongSize) {
  // Fifteen bytes cannot fill a 4 by 4 picture, which needs sixteen, so encoding is refused; a
  // single byte with side 1 round-trips.
  std::vector<std::uint8_t> const pixels(15, 255);
  auto const png = encode_grey_png(pixels, 4);
  ASSERT_TRUE(png.has_error());
  auto const one = encode_grey_png(std::vector<std::uint8_t>{0}, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(test::decode_png(*one, 1).pixels, std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace vt::app
