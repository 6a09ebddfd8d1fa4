#include "qr/qr_code.hpp"

#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <string>

namespace vt::qr {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The encoder reads C strings; a text holding a NUL byte goes in as plain bytes instead.
std::vector<QrSegment> segments_for(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return QrSegment::makeSegments(std::string(text).c_str());
  std::vector<std::uint8_t> const bytes(text.begin(), text.end());
  return {QrSegment::makeBytes(bytes)};
}

QrSymbol symbol_of(QrCode const& code) {
  QrSymbol symbol{code.getVersion(), code.getSize(), {}};
  symbol.dark.reserve(static_cast<std::size_t>(symbol.size * symbol.size));
  for (int row = 0; row < symbol.size; ++row)
    for (int column = 0; column < symbol.size; ++column) symbol.dark.push_back(code.getModule(column, row));
  return symbol;
}

}  // namespace

Result<QrSymbol> encode_qr(std::string_view text) {
  try {
    // boostEcl = false: the level stays M even when the chosen version could carry a higher one.
    auto const code = QrCode::encodeSegments(segments_for(text), QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                             QrCode::MAX_VERSION, -1, false);
    return symbol_of(code);
  } catch (qrcodegen::data_too_long const&) {
    return fail("data too long");
  }
}

}  // namespace vt::qr
