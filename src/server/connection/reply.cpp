/*
 * Reads back and builds Reply values: header lookup by name, a body length taken from whichever
 * body form is set, and ready-made plain-text and JSON replies.
 */
#include "server/connection/reply.hpp"

namespace vt::server {

std::optional<std::string_view> Reply::header(std::string_view name) const {
  // The comparison is exact, so callers pass lower-case names; with duplicates the first one added
  // wins.
  for (auto const& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::uint64_t Reply::body_length() const {
  // The stream is checked before pieces and the fixed body, so its length counts when more than
  // one is set.
  if (stream) return stream->length;
  if (pieces) return pieces->length();
  return body.size();
}

Reply text_response(unsigned status, std::string text) {
  Reply r;
  r.status = status;
  r.add_header("content-type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

Reply json_response(unsigned status, std::string json) {
  Reply r;
  r.status = status;
  r.add_header("content-type", "application/json; charset=utf-8");
  r.add_header("x-content-type-options", "nosniff");
  r.body = std::move(json);
  return r;
}

}  // namespace vt::server
