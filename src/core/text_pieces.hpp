#pragma once
// Walking the pieces of a text between separators (query members, cookie pairs, path pieces,
// language tags) without copying.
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

}  // namespace vt
