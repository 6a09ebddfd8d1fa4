// The request target as the router reads it: split at "?", the path percent-decoded, query
// members looked up and the visitor language normalised.
#include "fuzz_check.hpp"

#include "core/unicode.hpp"
#include "server/connection/query.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vt;

namespace {

// Decoding never grows a byte into more than one U+FFFD (three bytes).
void check_decoded(std::string const& decoded, std::string_view raw) {
  VT_FUZZ_CHECK(is_valid_utf8(decoded));
  VT_FUZZ_CHECK(decoded.size() <= 3 * raw.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const target(reinterpret_cast<char const*>(data), size);
  server::TargetParts const parts = server::split_target(target);
  VT_FUZZ_CHECK(!parts.path.empty() && parts.path.find('?') == std::string_view::npos);
  VT_FUZZ_CHECK(parts.path.size() + parts.query.size() <= std::max<std::size_t>(size, 1));

  check_decoded(server::percent_decode_lossy(parts.path), parts.path);
  for (std::string_view key : {"lang", "path", "name", "sort", "code", ""}) {
    auto const value = server::query_param(parts.query, key);
    if (!value) continue;
    check_decoded(*value, parts.query);
    if (key != "lang") continue;
    if (auto const code = i18n::normalize_visitor_lang(*value))
      VT_FUZZ_CHECK(std::find(i18n::visitor_languages.begin(), i18n::visitor_languages.end(), *code) !=
                    i18n::visitor_languages.end());
  }
  return 0;
}
