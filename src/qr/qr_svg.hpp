#pragma once
// The share link's QR code as one line of SVG text, as the window shows it.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace vt::qr {

// Quiet zone of light modules on every side of the symbol.
inline constexpr int kQrQuietZone = 4;

struct QrPictureLayout {
  int modules = 0;      // n: symbol width plus the quiet zone on both sides
  int module_size = 0;  // p: 180 / n rounded up, at least 1
  int picture_size = 0; // S: n × p
};

// Layout for a symbol `symbol_width` modules wide (17 + 4 × version).
QrPictureLayout qr_picture_layout(int symbol_width);

// `text` as a level-M QR code in SVG: a white square and one black square subpath per dark module,
// row by row, never merged. Fails only with "data too long".
Result<std::string> qr_svg(std::string_view text);

}  // namespace vt::qr
