#pragma once
// The thumbnail encoder: baseline JFIF, quality 82, YCbCr without chroma subsampling, the example
// quantisation and Huffman tables of the JPEG standard (Annex K), nothing else written.
#include "core/result.hpp"
#include "server/thumb/image_decode.hpp"

#include <string>

namespace vt::server {

inline constexpr int kThumbnailJpegQuality = 82;

// Each pixel is taken as 8-bit RGB: alpha is dropped without blending, grey becomes three equal
// channels, 16-bit samples are rounded to 8 bits.
Result<std::string> encode_thumbnail_jpeg(Picture const& picture);

}  // namespace vt::server
