#pragma once
// Walking the pieces of a text between separators (query members, cookie pairs, path pieces,
// language tags) without copying; short texts as numbers for tables searched per listing entry.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vt {

// Calls `visit(piece)` for each piece of `text` between `separator`s, in order, empty pieces
// included; `visit` returns false to stop. Answers false when a visit stopped the walk.
template <class Visit>
bool for_each_piece(std::string_view text, char separator, Visit&& visit) {
  for (;;) {
    std::size_t const at = text.find(separator);
    if (!visit(text.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + 1);
  }
}

// A text of at most 8 bytes as one number (none when longer), so a small table is searched by
// integer compares instead of a string compare per row. With `ascii_fold`, A-Z count as a-z.
// Texts holding a NUL byte are not told from shorter ones; file names and extensions hold none.
constexpr std::optional<std::uint64_t> short_text_code(std::string_view text, bool ascii_fold = false) {
  if (text.size() > 8) return std::nullopt;
  std::uint64_t code = 0;
  for (char c : text) {
    if (ascii_fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    code = (code << 8) | static_cast<unsigned char>(c);
  }
  return code;
}

}  // namespace vt
