/*
 * Turns raw request-target text into strings: it splits path from query, finds a query member by
 * exact key, percent-decodes its value, and renders file-system names. Every decoded or converted
 * result passes through lossy_utf8, so invalid byte sequences come out as replacement characters
 * instead of reaching a reply.
 */
#include "server/connection/query.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"

namespace vt::server {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode_lossy(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both hex digits must follow and be valid, so a "%4" at the end or a "%zz" keeps the "%" as a
    // plain byte and moves on one character.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int hi = hex_value(raw[i + 1]);
      int lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%2F" gives 2*16+15 = 47, the byte "/".
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(raw[i]);
  }
  return lossy_utf8(bytes);
}

std::optional<std::string> query_param(std::string_view raw_query, std::string_view key) {
  std::optional<std::string> value;
  for_each_piece(raw_query, '&', [&](std::string_view member) {
    std::size_t const eq = member.find('=');  // an empty member has none either
    // A member with another key, or with no "=", is passed over without decoding.
    if (eq == std::string_view::npos || member.substr(0, eq) != key) return true;
    value = percent_decode_lossy(member.substr(eq + 1));
    return false;
  });
  return value;
}

std::optional<std::string> lossy_name(std::optional<std::filesystem::path> const& name) {
  // An empty path counts as no name, the same as an absent one.
  if (!name || name->empty()) return std::nullopt;
  return lossy_utf8(name->native());
}

TargetParts split_target(std::string_view target) {
  std::size_t q = target.find('?');
  TargetParts parts;
  parts.path = target.substr(0, q);
  parts.query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  // A target such as "?x=1" gives path "/" and query "x=1".
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

}  // namespace vt::server
