#pragma once
// Fitting a picture into the thumbnail box and the area-averaging resampler. The arithmetic is
// fixed (double-precision fit, single-precision steps, integer rounding of averages) so that
// every build gives the same thumbnail, bit for bit.
#include "server/thumb/image_decode.hpp"

#include <cstdint>

namespace vt::server {

struct FitSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(FitSize const&) const = default;
};

// The largest size with the picture's aspect ratio that fits a box of `box` × `box`: each side
// scaled by min(box ÷ width, box ÷ height), rounded half away from zero, at least 1. Smaller
// pictures are enlarged. Width and height must not be 0.
FitSize fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Resamples to `size` (neither side 0) keeping the pixel format. Shrinking averages the source
// rectangle behind each target pixel, (sum + n ÷ 2) ÷ n; where a direction is enlarged and the
// rectangle is empty there, the two neighbouring source pixels are blended instead.
template <class Sample>
PixelBuffer<Sample> resample_area(PixelBuffer<Sample> const& source, FitSize size);

Picture resample_area(Picture const& source, FitSize size);

}  // namespace vt::server
