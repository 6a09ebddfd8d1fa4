#pragma once
// The share link's QR code as a square greyscale PNG for the owner to keep: 4 modules of quiet
// zone, s pixels per module with s the smallest whole number that makes the picture at least
// 512 pixels wide, light 255 and dark 0, and no chunk beyond IHDR, IDAT and IEND.
//
// Thread-safety: pure functions; callable from any thread.
#include "core/result.hpp"
#include "qr/qr_code.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::app {

struct QrImageLayout {
  int modules = 0;  // c: symbol width plus the quiet zone on both sides
  int scale = 0;    // s: pixels per module, the smallest with s × c ≥ 512
  int side = 0;     // L: s × c pixels
};

// Layout for a symbol `symbol_width` modules wide (17 + 4 × version).
QrImageLayout qr_image_layout(int symbol_width);

// L × L grey pixels, row by row from the top.
std::vector<std::uint8_t> qr_image_pixels(qr::QrSymbol const& symbol);

// A PNG file of `side` × `side` 8-bit grey pixels with libpng's default compression and filters.
// Fails with libpng's own text, which a buffer of the stated size never meets.
Result<std::string> encode_grey_png(std::span<std::uint8_t const> pixels, std::uint32_t side);

// `text` as a level-M QR code in a PNG file; fails with "data too long" past version 40.
Result<std::string> qr_png(std::string_view text);

}  // namespace vt::app
