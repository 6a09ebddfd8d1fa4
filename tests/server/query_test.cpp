// Request-target decoding and the query lookup.
#include "server/connection/query.hpp"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

// query_param skips a bare "b" with no '='. It compares names case-sensitively and before
// decoding. It percent-decodes the value but leaves '+' and cut-short escapes as text.
TEST(QueryParam, FindsTheFirstMemberWithAnEqualsSign) {
  struct Case {
    char const* query;
    char const* key;
    std::optional<std::string> expected;
  };
  Case const cases[] = {
      {"a=1&b=2=3", "b", "2=3"},
      {"b", "b", std::nullopt},
      {"b=", "b", ""},
      {"b=x+y%2", "b", "x+y%2"},
      {"lang=xx&lang=de", "lang", "xx"},
      {"&&lang=de", "lang", "de"},
      {"Lang=de", "lang", std::nullopt},
      {"l%61ng=de", "lang", std::nullopt},  // names are compared undecoded
      {"path=a%2Fb%20c", "path", "a/b c"},
      {"n=%E4%B8%AD", "n", "中"},
      {"n=%FF", "n", "\xEF\xBF\xBD"},
  };
  for (auto const& [query, key, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(query_param(query, key), expected);
  }
}

// Malformed or cut-short escapes stay as they are, and '+' stays a plus. Byte runs that are not
// valid UTF-8 come back as the replacement bytes shown.
TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  std::pair<char const*, char const*> const cases[] = {
      {"/%5F%5Fzip", "/__zip"}, {"/a%2fb", "/a/b"},   {"/100%", "/100%"},     {"/%zz", "/%zz"},
      {"/%4", "/%4"},           {"/a+b", "/a+b"},     {"/%00", std::string("/\0", 2).c_str()},
      {"/%C3%A9", "/é"},        {"/%C3", "/\xEF\xBF\xBD"}, {"/\xC3\x28", "/\xEF\xBF\xBD("},
  };
  for (auto const& [raw, decoded] : cases) {
    SCOPED_TRACE(raw);
    // A char pointer ends at its first NUL, so the "/%00" case is compared against a two-byte
    // std::string built here.
    if (std::string_view(raw) == "/%00")
      EXPECT_EQ(percent_decode_lossy(raw), std::string("/\0", 2));
    else
      EXPECT_EQ(percent_decode_lossy(raw), decoded);
  }
}

// The split is at the first '?', so later ones stay in the query. An empty path becomes "/".
TEST(SplitTarget, SeparatesPathAndRawQuery) {
  auto p = split_target("/a?b=1?c");
  EXPECT_EQ(p.path, "/a");
  EXPECT_EQ(p.query, "b=1?c");
  EXPECT_EQ(split_target("?x").path, "/");
  EXPECT_EQ(split_target("/x").query, "");
}

}  // namespace
}  // namespace vt::server
