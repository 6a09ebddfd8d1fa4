// The thumbnail encoder's settings read back from the JPEG it writes (segment by segment), and
// how pixels of every layout are taken as 8-bit RGB.
#include "server/thumb/jpeg_encode.hpp"
#include "server/thumb_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace vt::test {
namespace {

using server::encode_thumbnail_jpeg;
using server::Picture;

// Annex K example tables (natural order) and the zig-zag order tables are stored in.
constexpr std::array<int, 64> kLuma = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Natural row-major order, like kLuma. The test reads both through kZigZag to match the order DQT
// stores them in.
constexpr std::array<int, 64> kChroma = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// kZigZag[i] is the natural index of the i-th stored coefficient. Stored entry 2 is natural index
// 8, row 1, column 0.
constexpr std::array<int, 64> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Code-length counts of the Annex K Huffman tables, by class and id (0x00 DC luma ... 0x11 AC chroma).
std::map<int, std::array<int, 16>> const kHuffmanCounts = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
};

// One marker segment: the marker's second byte and its payload.
struct Segment {
  int marker = 0;
  std::string body;  // without the length field
};

// The segments from SOI up to and including SOS.
std::vector<Segment> header_segments(std::string const& jpeg) {
  std::vector<Segment> out;
  // Starts at 2 to skip SOI, which has no length field.
  std::size_t at = 2;
  // Stops when a marker byte is missing or fewer than 4 bytes remain, so a short or odd file gives
  // fewer segments instead of a read past the end.
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xff) {
    int const marker = static_cast<unsigned char>(jpeg[at + 1]);
    // The big-endian length counts its own 2 bytes, so the body is length − 2 bytes.
    std::size_t const length = static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
    out.push_back({marker, jpeg.substr(at + 4, length - 2)});
    // SOS is followed by entropy-coded data without segment framing, so walking must stop there.
    if (marker == 0xda) break;
    // The next marker is 2 bytes for the marker plus length bytes on. A length of 17 moves 19
    // bytes ahead.
    at += 2 + length;
  }
  return out;
}

// Read as unsigned so bytes above 127 do not turn negative.
int byte(std::string const& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

TEST(ThumbEncode, BaselineJfifQuality82FullChromaStandardTables) {
  // 37 × 21 is not a multiple of 8 in either direction, so SOF must carry the true size.
  auto const jpeg = encode_thumbnail_jpeg(Picture(pattern_pixels(37, 21, 3)));
  ASSERT_TRUE(jpeg);
  ASSERT_EQ(jpeg->substr(0, 2), "\xff\xd8");
  ASSERT_EQ(jpeg->substr(jpeg->size() - 2), "\xff\xd9");
  auto const segments = header_segments(*jpeg);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front().marker, 0xe0);
  // The length 5 keeps the NUL that ends the JFIF identifier, which a plain literal would drop.
  EXPECT_EQ(segments.front().body.substr(0, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(segments.back().marker, 0xda);

  std::map<int, std::string> quant, huffman;
  for (Segment const& s : segments) {
    SCOPED_TRACE(::testing::Message() << "marker " << std::hex << s.marker);
    // No Exif, no colour profile, no other APP segment, no progressive or arithmetic frames.
    EXPECT_TRUE(s.marker == 0xe0 || s.marker == 0xdb || s.marker == 0xc0 || s.marker == 0xc4 || s.marker == 0xda);
    // Each 8-bit DQT table is 1 byte of precision and id, then 64 values, so tables sit 65 bytes
    // apart. The key is 0 for table 0 and 1 for table 1.
    for (std::size_t at = 0; s.marker == 0xdb && at < s.body.size(); at += 65) quant[byte(s.body, at)] = s.body.substr(at + 1, 64);
    // Each DHT table is a class/id byte and 16 code-length counts, then as many symbol values as
    // the counts add up to. The map keeps counts plus values under keys such as 0x10 for AC luma.
    for (std::size_t at = 0; s.marker == 0xc4 && at < s.body.size();) {
      std::size_t values = 0;
      for (int i = 1; i <= 16; ++i) values += byte(s.body, at + i);
      huffman[byte(s.body, at)] = s.body.substr(at + 1, 16 + values);
      at += 17 + values;
    }
    if (s.marker == 0xc0) {
      EXPECT_EQ(byte(s.body, 0), 8);                                // 8-bit samples
      // SOF stores height before width.
      EXPECT_EQ(byte(s.body, 1) * 256 + byte(s.body, 2), 21);       // height
      EXPECT_EQ(byte(s.body, 3) * 256 + byte(s.body, 4), 37);       // width
      ASSERT_EQ(byte(s.body, 5), 3);                                // Y, Cb, Cr
      for (int c = 0; c < 3; ++c) {
        // Each component takes 3 bytes (id, sampling, table), so sampling is at 7 + 3c and the
        // table selector at 8 + 3c. Luma uses table 0, both chroma components table 1.
        EXPECT_EQ(byte(s.body, 7 + 3 * c), 0x11) << "component " << c;   // 1×1: no subsampling
        EXPECT_EQ(byte(s.body, 8 + 3 * c), c == 0 ? 0 : 1) << "component " << c;
      }
    }
  }
  ASSERT_EQ(quant.size(), 2u);
  for (int id : {0, 1}) {
    auto const& basic = id == 0 ? kLuma : kChroma;
    for (int i = 0; i < 64; ++i) {
      // Quality 82 scales the tables by 200 − 2 × 82 = 36 percent, rounded and clamped to 1–255.
      // Luma's first entry 16 gives (576 + 50) / 100 = 6, and chroma's 99 gives 36.
      int const expected = std::clamp((basic[kZigZag[i]] * 36 + 50) / 100, 1, 255);
      ASSERT_EQ(byte(quant[id], i), expected) << "table " << id << " entry " << i;
    }
  }
  ASSERT_EQ(huffman.size(), 4u);
  for (auto const& [id, counts] : kHuffmanCounts)
    for (int i = 0; i < 16; ++i) EXPECT_EQ(byte(huffman[id], i), counts[i]) << "table " << id << " length " << i + 1;
  for (int dc : {0x00, 0x01})
    for (int v = 0; v < 12; ++v) EXPECT_EQ(byte(huffman[dc], 16 + v), v);  // DC symbols 0..11 in order
}

// Each layout is encoded exactly like the 8-bit RGB it stands for.
TEST(ThumbEncode, EveryLayoutIsTakenAsEightBitRgb) {
  auto const grey = pattern_pixels(16, 9, 1);
  // Alpha is set to 255 − v, so a grey+alpha picture only matches plain grey if alpha is dropped.
  PixelBuffer<std::uint8_t> grey_as_rgb{16, 9, 3, {}}, grey_alpha{16, 9, 2, {}};
  for (auto v : grey.samples) {
    grey_as_rgb.samples.insert(grey_as_rgb.samples.end(), {v, v, v});
    grey_alpha.samples.insert(grey_alpha.samples.end(), {v, std::uint8_t(255 - v)});
  }
  auto const rgba = pattern_pixels(16, 9, 4);
  PixelBuffer<std::uint8_t> rgb_of_rgba{16, 9, 3, {}};
  for (std::size_t i = 0; i < rgba.samples.size(); i += 4)
    rgb_of_rgba.samples.insert(rgb_of_rgba.samples.end(), {rgba.samples[i], rgba.samples[i + 1], rgba.samples[i + 2]});
  // 16-bit samples round to the nearest 8-bit value: v / 257.
  PixelBuffer<std::uint16_t> const deep{6, 1, 3, {0, 128, 129, 32767, 32768, 65535, 385, 386, 1000, 257, 514, 65406,
                                                  65408, 100, 200, 300, 400, 500}};
  PixelBuffer<std::uint8_t> const shallow{6, 1, 3, {0, 0, 1, 127, 128, 255, 1, 2, 4, 1, 2, 254, 255, 0, 1, 1, 2, 2}};

  struct Case {
    char const* name;
    Picture given;
    Picture same_as;
  };
  Case const cases[] = {
      {"grey", grey, grey_as_rgb},
      {"grey + alpha", grey_alpha, grey_as_rgb},
      {"rgba drops alpha unblended", rgba, rgb_of_rgba},
      {"16-bit rgb", deep, shallow},
  };
  for (auto const& [name, given, same_as] : cases) {
    SCOPED_TRACE(name);
    auto a = encode_thumbnail_jpeg(given);
    auto b = encode_thumbnail_jpeg(same_as);
    ASSERT_TRUE(a && b);
    // Output is compared byte for byte, so any difference in conversion shows even below JPEG's
    // loss.
    EXPECT_EQ(*a, *b);
  }
}

TEST(ThumbEncode, ColoursSurviveTheRoundTripAndEmptyPicturesFail) {
  auto const jpeg = encode_thumbnail_jpeg(Picture(flat_pixels(40, 30, {250, 20, 120})));
  ASSERT_TRUE(jpeg);
  auto decoded = decode_bytes(*jpeg, server::ImageFormat::jpeg);
  ASSERT_TRUE(decoded);
  auto const& p = as8(*decoded);
  ASSERT_EQ(p.width, 40u);
  ASSERT_EQ(p.height, 30u);
  std::array<int, 3> const expected = {250, 20, 120};
  // A flat colour should come back within 3 of each channel after a full encode and decode.
  for (std::size_t i = 0; i < p.samples.size(); ++i)
    ASSERT_NEAR(p.samples[i], expected[i % 3], 3) << "sample " << i;

  // An empty picture must fail.
  EXPECT_FALSE(encode_thumbnail_jpeg(Picture(PixelBuffer<std::uint8_t>{})));
  // 4 × 4 × 3 needs 48 samples but only 5 are given, so this must fail rather than read past them.
  EXPECT_FALSE(encode_thumbnail_jpeg(Picture(PixelBuffer<std::uint8_t>{4, 4, 3, std::vector<std::uint8_t>(5)})));
}

}  // namespace
}  // namespace vt::test
