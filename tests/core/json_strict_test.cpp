#include "core/json_strict.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vt {
namespace {

using namespace std::string_view_literals;

TEST(JsonStrict, RefusesWhatALenientReaderLetsThrough) {
  constexpr std::array<std::string_view, 13> refused{
      "\xEF\xBB\xBF{}",                      // byte-order mark
      R"({"a":1,"a":2})",                    // repeated key
      R"({"x":[{"k":1}, {"in":{"b":1,"b":1}}]})",  // repeated deep inside
      R"({"a":1} x)",                        // text after the value
      R"({"a":1}{"b":2})",                   // a second value
      "",                                    // nothing at all
      R"({"a":1,})",                         // trailing comma
      "{\"a\":\"\xFF\"}",                    // not UTF-8
      R"({"a":1} // note)",                  // comments are not JSON
      "[1, 2",                               // cut short
      "{\"a\":1}\0 trailing {"sv,              // text hidden behind a NUL
      "{\"a\":1}\0"sv,                         // a NUL alone after the value
      "{\"a\":\"x\0y\"}"sv,                     // a raw NUL inside a string
  };
  for (auto text : refused) {
    SCOPED_TRACE(text);
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
  }
}

TEST(JsonStrict, ReadsGoodDocumentsInKeyOrder) {
  auto r = parse_json_strict(" {\"z\":1,\"a\":[true,null,-2,3.5,\"\\u00e9\"],\"m\":{\"a\":{}},\"n\":{\"a\":0}} \n");
  ASSERT_TRUE(r) << r.error().text;
  auto const& doc = *r;
  EXPECT_EQ(doc.dump(), R"({"z":1,"a":[true,null,-2,3.5,"é"],"m":{"a":{}},"n":{"a":0}})");
  EXPECT_EQ(doc.begin().key(), "z");  // declared order kept

  // The same key in sibling objects is not a repeat.
  EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])"));
  EXPECT_EQ(parse_json_strict("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(parse_json_strict(R"("\ufeff")")->get<std::string>(), "\xEF\xBB\xBF");  // a BOM inside a string is text
}

TEST(JsonStrict, NamesTheRepeatedKey) {
  auto r = parse_json_strict(R"({"outer":{"name":1,"name":2}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("name"), std::string::npos) << r.error().text;
}

}  // namespace
}  // namespace vt
