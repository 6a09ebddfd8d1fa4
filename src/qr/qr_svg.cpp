/*
 * Renders text as a QR code in SVG. encode_qr supplies the module grid, and qr_picture_layout
 * picks a whole number of units per module so the picture, quiet zone included, is at least 180
 * units wide. The output is then one white background rectangle plus one path whose subpaths are
 * the dark modules' squares.
 */
#include "qr/qr_svg.hpp"

#include "qr/qr_code.hpp"

#include <algorithm>
#include <string>

namespace vt::qr {

namespace {

constexpr int kMinPictureUnits = 180;

void append_int(std::string& out, int value) { out += std::to_string(value); }

// `size` is the picture size in units; width, height and viewBox all share it, so one unit is one
// pixel at natural size.
void append_head(std::string& out, int size) {
  std::string const s = std::to_string(size);
  out += R"(<?xml version="1.0" standalone="yes"?>)";
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + s + R"(" height=")" + s +
         R"(" viewBox="0 0 )" + s + " " + s + R"(" shape-rendering="crispEdges">)";
  out += R"(<rect x="0" y="0" width=")" + s + R"(" height=")" + s + R"(" fill="#fff"/>)";
  out += R"(<path fill="#000" d=")";
}

// "M{x} {y}h{p}v{p}H{x}V{y}": one closed square per module, so no two modules share a subpath.
void append_module(std::string& out, int x, int y, int p) {
  out += 'M';
  append_int(out, x);
  out += ' ';
  append_int(out, y);
  out += 'h';
  append_int(out, p);
  out += 'v';
  append_int(out, p);
  out += 'H';
  append_int(out, x);
  out += 'V';
  append_int(out, y);
}

}  // namespace

QrPictureLayout qr_picture_layout(int symbol_width) {
  int const n = symbol_width + 2 * kQrQuietZone;
  // Rounds 180 / n up. Version 1: n = 21 + 8 = 29, p = 208 / 29 = 7, S = 203. Version 40: n = 185,
  // p = 364 / 185 = 1, S = 185.
  int const p = std::max(1, (kMinPictureUnits + n - 1) / n);
  return {n, p, n * p};
}

Result<std::string> qr_svg(std::string_view text) {
  auto symbol = encode_qr(text);
  if (!symbol) return symbol.error();
  auto const layout = qr_picture_layout(symbol->size);
  int const p = layout.module_size;
  std::string out;
  // Roughly half the modules are dark; each subpath is about 20 characters.
  out.reserve(static_cast<std::size_t>(400 + symbol->size * symbol->size * 11));
  append_head(out, layout.picture_size);
  for (int row = 0; row < symbol->size; ++row)
    for (int column = 0; column < symbol->size; ++column)
      if (symbol->is_dark(row, column))
        append_module(out, (column + kQrQuietZone) * p, (row + kQrQuietZone) * p, p);
  // Closes the `d` attribute opened by append_head, then the path and svg elements.
  out += R"("/></svg>)";
  return out;
}

}  // namespace vt::qr
