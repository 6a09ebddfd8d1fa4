// Broken pictures of every format: truncated, bytes flipped, absurd or zero sizes in the header.
// None may crash (the suite runs under ASan and UBSan); truncated pixel data and impossible sizes
// must fail, and oversized headers must be refused as such, before any pixel memory is taken.
#include "server/thumb_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include <sys/resource.h>

namespace vt::test {
namespace {

using server::ImageFormat;

// A noisy picture compresses badly, so its pixel data fills most of the file.
PixelBuffer<std::uint8_t> noisy(std::uint32_t w, std::uint32_t h, unsigned channels) {
  std::mt19937 rng(7);
  PixelBuffer<std::uint8_t> p{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels)};
  for (auto& s : p.samples) s = static_cast<std::uint8_t>(rng());
  return p;
}

std::vector<std::uint8_t> noisy_indices(int n) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  for (auto& i : v) i = static_cast<std::uint8_t>(rng() % 16);
  return v;
}

std::vector<std::uint8_t> palette16() {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 16; ++i) p.insert(p.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 5)});
  return p;
}

struct Sample {
  char const* name;
  ImageFormat format;
  std::string bytes;
};

std::vector<Sample> valid_samples() {
  auto const rgb = noisy(48, 32, 3);
  return {
      {"jpeg", ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::rgb)},
      {"jpeg progressive", ImageFormat::jpeg, jpeg_bytes(rgb, JpegKind::progressive)},
      {"png", ImageFormat::png, png_bytes(rgb)},
      {"png interlaced", ImageFormat::png, png_bytes(noisy(48, 32, 4), true)},
      {"gif", ImageFormat::gif, gif_bytes(48, 32, palette16(), {{0, 0, 48, 32, false, -1, noisy_indices(48 * 32)}})},
      {"webp lossless", ImageFormat::webp, webp_lossless_bytes(rgb)},
      {"webp lossy", ImageFormat::webp, webp_lossy_bytes(rgb)},
      {"webp animated", ImageFormat::webp, webp_animation_bytes({noisy(16, 16, 4), noisy(16, 16, 4)})},
  };
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xff);
}
void put_le(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// PNG with another IHDR size and a correct CRC, so only the size itself is wrong.
std::string png_sized(std::uint32_t w, std::uint32_t h) {
  std::string s = png_bytes(noisy(4, 4, 3));
  put_be(s, 16, w, 4);
  put_be(s, 20, h, 4);
  put_be(s, 29, crc32_of(std::string_view(s).substr(12, 17)), 4);
  return s;
}

// JPEG with another size in its SOF0 segment.
std::string jpeg_sized(std::uint32_t w, std::uint32_t h) {
  std::string s = jpeg_bytes(noisy(8, 8, 3), JpegKind::rgb);
  std::size_t const sof = s.find("\xff\xc0");
  put_be(s, sof + 5, h, 2);
  put_be(s, sof + 7, w, 2);
  return s;
}

std::string gif_sized(std::uint32_t w, std::uint32_t h) {
  std::string s = gif_bytes(4, 4, palette16(), {{0, 0, 4, 4, false, -1, noisy_indices(16)}});
  put_le(s, 6, w, 2);
  put_le(s, 8, h, 2);
  return s;
}

// Lossless WebP with another size in the VP8L header (14 bits each, stored minus one).
std::string webp_sized(std::uint32_t w, std::uint32_t h) {
  std::string s = webp_lossless_bytes(noisy(4, 4, 3));
  std::uint32_t const bits = (w - 1) | ((h - 1) << 14);
  put_le(s, 21, bits, 3);
  s[24] = static_cast<char>((s[24] & 0xf0) | ((bits >> 24) & 0x0f));
  return s;
}

TEST(ThumbBroken, TruncatedPixelDataFails) {
  for (auto const& [name, format, bytes] : valid_samples()) {
    ASSERT_TRUE(decode_bytes(bytes, format)) << name;
    std::size_t const n = bytes.size();
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{12}, std::size_t{20},
                            std::size_t{33}, n / 4, n / 2, n * 3 / 4, n - 24}) {
      SCOPED_TRACE(::testing::Message() << name << " cut at " << cut << " of " << n);
      EXPECT_FALSE(decode_bytes(bytes.substr(0, cut), format));
    }
  }
}

TEST(ThumbBroken, FlippedBytesNeverCrash) {
  std::mt19937 rng(2024);
  for (auto const& [name, format, bytes] : valid_samples())
    for (int round = 0; round < 150; ++round) {
      std::string damaged = bytes;
      for (int k = 0, flips = 1 + round % 3; k < flips; ++k)
        damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
      (void)decode_bytes(damaged, format);  // any result but a crash
    }
}

// Every byte of the PNG's chunks before IEND is covered by a CRC or the signature.
TEST(ThumbBroken, PngCatchesEveryFlippedByteBeforeTheEnd) {
  std::string const png = png_bytes(noisy(8, 8, 3));
  for (std::size_t at = 0; at + 12 < png.size(); ++at) {
    std::string damaged = png;
    damaged[at] ^= 0x40;
    EXPECT_FALSE(decode_bytes(damaged, ImageFormat::png)) << "byte " << at;
  }
}

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ThumbBroken, HeaderSizesBeyondTheLimitAreRefusedAndZeroSizesFail) {
  long const peak_before = peak_resident_kib();
  struct Case {
    char const* name;
    ImageFormat format;
    std::string bytes;
    bool over_limit;  // refused for size, rather than failing as damaged
  };
  Case const cases[] = {
      {"jpeg 65500 x 65500", ImageFormat::jpeg, jpeg_sized(65500, 65500), true},
      {"png 2^31-1 square", ImageFormat::png, png_sized(0x7fffffff, 0x7fffffff), true},
      {"png 2^31-1 x 1", ImageFormat::png, png_sized(0x7fffffff, 1), true},
      {"gif 65535 square", ImageFormat::gif, gif_sized(65535, 65535), true},
      {"webp 16384 square", ImageFormat::webp, webp_sized(16384, 16384), true},
      {"jpeg zero height", ImageFormat::jpeg, jpeg_sized(8, 0), false},
      {"jpeg zero width", ImageFormat::jpeg, jpeg_sized(0, 8), false},
      {"png zero width", ImageFormat::png, png_sized(0, 4), false},
      {"gif zero screen", ImageFormat::gif, gif_sized(0, 0), false},
      {"png larger than its data", ImageFormat::png, png_sized(4000, 4000), false},
      {"jpeg larger than its data", ImageFormat::jpeg, jpeg_sized(4000, 4000), false},
  };
  for (auto const& [name, format, bytes, over_limit] : cases) {
    SCOPED_TRACE(name);
    auto decoded = decode_bytes(bytes, format);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text.find("limit") != std::string::npos, over_limit) << decoded.error().text;
  }
  // The largest legitimate allocation above is 48 MB; a decoder that sized a buffer from an
  // oversized header before refusing it would show here in gigabytes.
  EXPECT_LT(peak_resident_kib() - peak_before, 256 * 1024);
}

}  // namespace
}  // namespace vt::test
