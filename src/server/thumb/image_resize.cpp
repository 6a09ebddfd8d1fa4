/*
 * Resizes a picture by area averaging. spans_for maps each target column and row to a half-open
 * range of source pixels, and Sampler turns each pair of ranges into one output pixel. A range
 * that holds pixels gives the rounded mean of its rectangle. Where a direction is enlarged and the
 * range is empty, two neighbouring pixels are blended by the range's fraction. fit_into_box picks
 * the target size, and resample_area allocates the target and dispatches on 1 to 4 interleaved
 * channels.
 */
#include "server/thumb/image_resize.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vt::server {

namespace {

// The source pixels behind one target column (or row): [start, end). An empty span (the
// direction is enlarged there) blends pixel end - 1 with pixel end, the latter weighted by
// `fraction`, the mean of the fractional parts of the span's two ends.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float fraction = 0;
  bool empty() const { return start == end; }
};

// Clamps a ceiling to the uint32 range: zero or less gives 0, and 2^32 or more saturates, so the
// float never converts out of range.
std::uint32_t ceil_to_u32(float v) {
  float const c = std::ceil(v);
  if (c <= 0.0f) return 0;
  if (c >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(c);
}

float fractional_part(float v) { return v - std::floor(v); }

// Single precision on purpose: the spans, and with them every pixel, are part of the fixed result.
std::vector<Span> spans_for(std::uint32_t source, std::uint32_t target) {
  // Example, 10 pixels into 4: step 2.5, so column 1 has low 2.5 and high 5.0, giving start 3 and
  // end 5. Example, 2 into 4: step 0.5, so column 1 has low 0.5 and high 1.0, giving start 1 and
  // end 1. That empty span has fraction (0.5 + 0) / 2 = 0.25, so it blends pixel 0 at 0.75 with
  // pixel 1 at 0.25.
  float const step = static_cast<float>(source) / static_cast<float>(target);
  std::vector<Span> spans(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    float const low = static_cast<float>(i) * step;
    float const high = low + step;
    // start is capped at the last source pixel and end is held between start and source.
    std::uint32_t const start = std::min(ceil_to_u32(low), source - 1);
    std::uint32_t const end = std::clamp(ceil_to_u32(high), start, source);
    spans[i] = Span{start, end, (fractional_part(low) + fractional_part(high)) / 2.0f};
  }
  return spans;
}

// A blended value is truncated towards zero, as a float-to-integer conversion does.
template <class Sample>
Sample to_sample(float v) {
  constexpr float top = static_cast<float>(std::numeric_limits<Sample>::max());
  // The negated comparison sends NaN as well as negatives to zero.
  if (!(v > 0.0f)) return 0;
  return v >= top ? std::numeric_limits<Sample>::max() : static_cast<Sample>(v);
}

template <class Sample, unsigned C>
struct Sampler {
  PixelBuffer<Sample> const& src;

  Sample const* at(std::uint32_t x, std::uint32_t y) const {
    return src.samples.data() + (std::size_t{y} * src.width + x) * C;
  }

  // Per-channel sums of the rectangle [x0, x1) × [y0, y1).
  std::array<std::uint64_t, C> sum(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) const {
    std::array<std::uint64_t, C> s{};
    for (std::uint32_t y = y0; y < y1; ++y) {
      Sample const* p = at(x0, y);
      for (std::uint32_t x = x0; x < x1; ++x, p += C)
        for (unsigned c = 0; c < C; ++c) s[c] += p[c];
    }
    return s;
  }

  void block(Span const& col, Span const& row, Sample* out) const {
    auto const s = sum(col.start, col.end, row.start, row.end);
    std::uint64_t const n = std::uint64_t{col.end - col.start} * (row.end - row.start);
    // Rounded mean: adding n / 2 before dividing rounds halves up, so a sum of 5 over 2 pixels
    // gives 3.
    for (unsigned c = 0; c < C; ++c) out[c] = static_cast<Sample>((s[c] + n / 2) / n);
  }

  // Columns enlarged here: the rows of the span averaged at x and x + 1, blended.
  void blend_columns(Span const& col, Span const& row, Sample* out) const {
    std::uint32_t const x = col.end - 1;
    auto const a = sum(x, x + 1, row.start, row.end);
    auto const b = sum(x + 1, x + 2, row.start, row.end);
    float const n = static_cast<float>(row.end - row.start);
    // Dividing each weight by n turns the two column sums into averages while mixing them.
    float const wb = col.fraction / n;
    float const wa = (1.0f - col.fraction) / n;
    for (unsigned c = 0; c < C; ++c) out[c] = to_sample<Sample>(wa * static_cast<float>(a[c]) + wb * static_cast<float>(b[c]));
  }

  // Rows enlarged here: the columns of the span averaged at y and y + 1, blended.
  void blend_rows(Span const& col, Span const& row, Sample* out) const {
    std::uint32_t const y = row.end - 1;
    auto const a = sum(col.start, col.end, y, y + 1);
    auto const b = sum(col.start, col.end, y + 1, y + 2);
    float const n = static_cast<float>(col.end - col.start);
    float const wb = row.fraction / n;
    float const wa = (1.0f - row.fraction) / n;
    for (unsigned c = 0; c < C; ++c) out[c] = to_sample<Sample>(wa * static_cast<float>(a[c]) + wb * static_cast<float>(b[c]));
  }

  // Both enlarged: the four neighbours, blended in both directions.
  void blend_both(Span const& col, Span const& row, Sample* out) const {
    std::uint32_t const x = col.end - 1;
    std::uint32_t const y = row.end - 1;
    float const fh = col.fraction;
    float const fv = row.fraction;
    Sample const* p00 = at(x, y);
    Sample const* p01 = at(x, y + 1);
    Sample const* p10 = at(x + 1, y);
    Sample const* p11 = at(x + 1, y + 1);
    for (unsigned c = 0; c < C; ++c) {
      // Bilinear weights: fh leans towards column x + 1 and fv towards row y + 1. The four weights
      // add up to 1.
      float const v = (1.0f - fv) * fh * static_cast<float>(p10[c]) + fv * fh * static_cast<float>(p11[c]) +
                      (1.0f - fv) * (1.0f - fh) * static_cast<float>(p00[c]) +
                      fv * (1.0f - fh) * static_cast<float>(p01[c]);
      out[c] = to_sample<Sample>(v);
    }
  }

  void pixel(Span const& col, Span const& row, Sample* out) const {
    // The case depends only on which directions have an empty span, that is, which are enlarged at
    // this pixel.
    if (!col.empty() && !row.empty())
      block(col, row, out);
    else if (!row.empty())
      blend_columns(col, row, out);
    else if (!col.empty())
      blend_rows(col, row, out);
    else
      blend_both(col, row, out);
  }
};

template <class Sample, unsigned C>
void resample_into(PixelBuffer<Sample> const& source, PixelBuffer<Sample>& target) {
  std::vector<Span> const cols = spans_for(source.width, target.width);
  std::vector<Span> const rows = spans_for(source.height, target.height);
  Sampler<Sample, C> const sampler{source};
  Sample* out = target.samples.data();
  // Pixels are written in row-major order into the packed target, C samples each.
  for (Span const& row : rows)
    for (Span const& col : cols) {
      sampler.pixel(col, row, out);
      out += C;
    }
}

}  // namespace

FitSize fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  // The smaller ratio fits both sides in the box. It exceeds 1 when both sides are below box, so
  // small pictures are enlarged. Example: 4000 × 3000 into 256 gives a ratio of 0.064, so the
  // target is 256 × 192.
  double const ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto const side = [ratio](std::uint32_t v) {
    double const scaled = std::round(static_cast<double>(v) * ratio);
    // Each side is at least 1 pixel, so a very thin picture still gets a nonzero target.
    if (scaled < 1.0) return std::uint32_t{1};
    return scaled >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(scaled);
  };
  return FitSize{side(width), side(height)};
}

template <class Sample>
PixelBuffer<Sample> resample_area(PixelBuffer<Sample> const& source, FitSize size) {
  PixelBuffer<Sample> target;
  target.width = size.width;
  target.height = size.height;
  target.channels = source.channels;
  target.samples.resize(std::size_t{size.width} * size.height * source.channels);
  // An empty source leaves the samples as resize made them, and so does a channel count outside 1
  // to 4.
  if (source.width == 0 || source.height == 0) return target;
  switch (source.channels) {
    case 1: resample_into<Sample, 1>(source, target); break;
    case 2: resample_into<Sample, 2>(source, target); break;
    case 3: resample_into<Sample, 3>(source, target); break;
    case 4: resample_into<Sample, 4>(source, target); break;
    default: break;
  }
  return target;
}

template PixelBuffer<std::uint8_t> resample_area(PixelBuffer<std::uint8_t> const&, FitSize);
template PixelBuffer<std::uint16_t> resample_area(PixelBuffer<std::uint16_t> const&, FitSize);

Picture resample_area(Picture const& source, FitSize size) {
  // Resamples whichever pixel buffer the Picture holds, keeping its sample type.
  return std::visit([size](auto const& pixels) { return Picture(resample_area(pixels, size)); }, source);
}

}  // namespace vt::server
