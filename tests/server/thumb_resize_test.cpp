// The box fit and the area-averaging resampler on small synthetic pictures whose every target
// pixel can be worked out by hand.
#include "server/thumb/image_resize.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace vt::server {
namespace {

TEST(ThumbFit, SidesScaleByTheSmallerRatioRoundedHalfAwayFromZero) {
  struct Case {
    std::uint32_t w, h, box, out_w, out_h;
  };
  constexpr std::array cases = {
      Case{100, 50, 320, 320, 160},   // enlarged until one side reaches the box
      Case{4000, 3000, 64, 64, 48},
      Case{1, 1000, 64, 1, 64},       // a side never drops below 1
      Case{1000, 1, 640, 640, 1},
      Case{640, 640, 640, 640, 640},
      Case{3, 2, 64, 64, 43},         // 42.67
      Case{128, 3, 64, 64, 2},        // 1.5 goes up
      Case{128, 5, 64, 64, 3},        // 2.5 goes up
      Case{1000, 5, 64, 64, 1},       // 0.32 becomes 1
      Case{1920, 1080, 320, 320, 180},
      Case{1080, 1920, 320, 180, 320},
      Case{4294967295u, 1, 640, 640, 1},
  };
  for (auto const& [w, h, box, out_w, out_h] : cases) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h << " into " << box);
    EXPECT_EQ(fit_into_box(w, h, box), (FitSize{out_w, out_h}));
  }
}

PixelBuffer<std::uint8_t> grey(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> v) {
  return PixelBuffer<std::uint8_t>{w, h, 1, std::move(v)};
}

TEST(ThumbResample, HandWorkedCases) {
  struct Case {
    char const* name;
    PixelBuffer<std::uint8_t> source;
    FitSize size;
    std::vector<std::uint8_t> expected;
  };
  Case const cases[] = {
      // (1 + 2 + 1) / 2: an exact half rounds up.
      {"half goes up", grey(2, 1, {1, 2}), {1, 1}, {2}},
      {"2x2 blocks", grey(4, 2, {0, 10, 20, 31, 1, 11, 21, 30}), {2, 1}, {6, 26}},
      // step 1.5: columns [0, 2) and [2, 3).
      {"uneven spans", grey(3, 1, {10, 20, 90}), {2, 1}, {15, 90}},
      // step 0.5: [0,1) p0; empty at 1 → 0.75 p0 + 0.25 p1; [1,2) p1; start clamped → [1,2) p1.
      {"enlarged columns blend", grey(2, 1, {0, 100}), {4, 1}, {0, 25, 100, 100}},
      {"enlarged rows blend", grey(1, 2, {0, 100}), {1, 4}, {0, 25, 100, 100}},
      // Blend truncates: 0.75 × 9 + 0.25 × 10 = 9.25.
      {"blend truncates", grey(2, 1, {9, 10}), {4, 1}, {9, 9, 10, 10}},
      // Columns enlarged, rows shrunk: (0.75 / 2)(p00 + p01) + (0.25 / 2)(p10 + p11) at x = 1.
      {"mixed directions", grey(2, 4, {10, 50, 30, 70, 0, 0, 0, 0}), {4, 2}, {20, 30, 60, 60, 0, 0, 0, 0}},
  };
  for (auto const& [name, source, size, expected] : cases) {
    SCOPED_TRACE(name);
    auto const out = resample_area(source, size);
    EXPECT_EQ(out.width, size.width);
    EXPECT_EQ(out.height, size.height);
    EXPECT_EQ(out.samples, expected);
  }
}

// Both directions enlarged: the four neighbours weighted 0.25 each way at target (1, 1).
TEST(ThumbResample, BothDirectionsEnlargedBlendFourNeighbours) {
  auto const out = resample_area(grey(2, 2, {0, 100, 200, 40}), FitSize{4, 4});
  // 0.75·0.25·100 + 0.25·0.25·40 + 0.75·0.75·0 + 0.25·0.75·200 = 58.75
  EXPECT_EQ(out.samples[1 * 4 + 1], 58);
  EXPECT_EQ(out.samples[0], 0);
  EXPECT_EQ(out.samples[15], 40);
}

// An exact integer shrink is the rounded mean of each block, channel by channel.
TEST(ThumbResample, IntegerShrinkIsTheBlockMeanPerChannel) {
  std::mt19937 rng(3);
  PixelBuffer<std::uint8_t> src{12, 9, 4, std::vector<std::uint8_t>(12 * 9 * 4)};
  for (auto& s : src.samples) s = static_cast<std::uint8_t>(rng());
  auto const out = resample_area(src, FitSize{4, 3});
  ASSERT_EQ(out.channels, 4u);
  for (std::uint32_t ty = 0; ty < 3; ++ty)
    for (std::uint32_t tx = 0; tx < 4; ++tx)
      for (unsigned c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::uint32_t y = ty * 3; y < ty * 3 + 3; ++y)
          for (std::uint32_t x = tx * 3; x < tx * 3 + 3; ++x) sum += src.samples[(y * 12 + x) * 4 + c];
        ASSERT_EQ(out.samples[(ty * 4 + tx) * 4 + c], (sum + 4) / 9) << tx << "," << ty << " channel " << c;
      }
}

// 16-bit samples keep their format and their sums do not overflow.
TEST(ThumbResample, SixteenBitSamplesStaySixteenBit) {
  PixelBuffer<std::uint16_t> src{300, 300, 1, std::vector<std::uint16_t>(300 * 300, 65535)};
  src.samples[0] = 0;
  Picture const out = resample_area(Picture(src), FitSize{1, 1});
  auto const& p = std::get<PixelBuffer<std::uint16_t>>(out);
  // (65535 · 89999 + 45000) / 90000, rounded in integers.
  EXPECT_EQ(p.samples, std::vector<std::uint16_t>{65534});
}

// Flat pictures stay flat at every size (and ASan sees every read in bounds). Where a direction is
// enlarged the blend is truncated, so a single-precision weight sum just under 1 may lose one.
TEST(ThumbResample, FlatPicturesStayFlatAtAnySize) {
  struct Case {
    std::uint32_t w, h, box;
  };
  constexpr std::array cases = {Case{1000, 700, 64}, Case{7, 3, 640}, Case{1, 999, 320}, Case{997, 1, 64},
                                Case{5, 5, 64}, Case{641, 639, 640}};
  for (auto const& [w, h, box] : cases) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h << " into " << box);
    PixelBuffer<std::uint8_t> const src{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 201)};
    FitSize const size = fit_into_box(w, h, box);
    auto const out = resample_area(src, size);
    ASSERT_EQ(out.samples.size(), std::size_t{size.width} * size.height * 3);
    bool const enlarged = size.width > w || size.height > h;
    for (auto s : out.samples) ASSERT_TRUE(s == 201 || (enlarged && s == 200)) << int(s);
  }
}

}  // namespace
}  // namespace vt::server
