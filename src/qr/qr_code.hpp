#pragma once
// QR Code symbols for share links: error-correction level M, the smallest version that holds the
// text. The symbol is kept as a plain grid so the SVG and PNG renderings read the same modules.
#include "core/result.hpp"

#include <string_view>
#include <vector>

namespace vt::qr {

struct QrSymbol {
  int version = 0;         // 1 to 40
  int size = 0;            // modules per side: 17 + 4 × version
  std::vector<bool> dark;  // size × size, row by row from the top-left

  bool is_dark(int row, int column) const { return dark[static_cast<std::size_t>(row * size + column)]; }
};

// Encodes `text` at level M in the smallest fitting version, with the level never raised even
// where the version would hold more. Fails with "data too long" past version 40.
Result<QrSymbol> encode_qr(std::string_view text);

}  // namespace vt::qr
