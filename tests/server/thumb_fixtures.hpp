#pragma once
// Small pictures written with the same libraries the server decodes with, and a helper that runs
// the server's decoder over bytes through a real file.
#include "core/result.hpp"
#include "server/thumb/image_decode.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

using server::PixelBuffer;

// Deterministic varied pixels (different in every channel, row and column).
PixelBuffer<std::uint8_t> pattern_pixels(std::uint32_t width, std::uint32_t height, unsigned channels);
// One colour everywhere.
PixelBuffer<std::uint8_t> flat_pixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& colour);

// PNG: any 8-bit layout (1..4 channels), 16-bit, palette with optional transparency, or 1-bit grey.
std::string png_bytes(PixelBuffer<std::uint8_t> const& pixels, bool interlaced = false);
std::string png16_bytes(PixelBuffer<std::uint16_t> const& pixels);
std::string png_palette_bytes(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& rgb_palette,
                              std::vector<std::uint8_t> const& alpha, std::vector<std::uint8_t> const& indices);
std::string png_grey1_bytes(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& bits);

// JPEG: RGB or grey baseline, progressive RGB, Adobe CMYK (the pixels given as stored CMYK), or
// progressive RGB with one scan per coefficient band and component (190 scans, the most a script
// without successive approximation can have).
enum class JpegKind { rgb, grey, progressive, adobe_cmyk, scan_per_band };
std::string jpeg_bytes(PixelBuffer<std::uint8_t> const& pixels, JpegKind kind, int quality = 95);

// GIF: every frame uses the global palette (up to 256 RGB triples).
struct GifFrame {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  int transparent = -1;
  std::vector<std::uint8_t> indices;  // row by row, in picture order
};
std::string gif_bytes(int screen_width, int screen_height, std::vector<std::uint8_t> const& rgb_palette,
                      std::vector<GifFrame> const& frames);

// WebP: lossless from RGB or RGBA, lossy from RGB, or an animation of lossless RGBA frames.
std::string webp_lossless_bytes(PixelBuffer<std::uint8_t> const& pixels);
std::string webp_lossy_bytes(PixelBuffer<std::uint8_t> const& pixels);
std::string webp_animation_bytes(std::vector<PixelBuffer<std::uint8_t>> const& frames);

// Writes the bytes to a fresh file in a private temporary folder and decodes it.
Result<server::Picture> decode_bytes(std::string const& bytes, server::ImageFormat format,
                                     std::uint64_t limit = server::kDecodeMemoryLimit);

// The 8-bit buffer of a picture, or a failure naming what it held instead.
PixelBuffer<std::uint8_t> const& as8(server::Picture const& picture);

}  // namespace vt::test
