/*
 * Tests parse_locale_table, which turns a JSON text into a LocaleTable mapping each language to
 * its key-to-text map. Only one object whose members are objects of string members is accepted,
 * with white space allowed around it and the last of any repeated name kept. Every other shape,
 * anything after the document, a byte-order mark, invalid UTF-8, a lone surrogate or a raw control
 * character is refused. A refusal must carry a non-empty, valid UTF-8 message that names where the
 * fault is.
 */
#include "core/unicode.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vt::i18n {
namespace {

// Records a non-fatal failure showing the parser's own message, then returns an empty table so the
// calling test still runs and fails on its own checks.
LocaleTable parse_ok(std::string_view json) {
  auto parsed = parse_locale_table(json);
  // The ternary keeps error() from being read on a successful result.
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  return parsed ? *parsed : LocaleTable{};
}

TEST(ParseLocaleTable, ReadsAnObjectOfObjectsOfTexts) {
  LocaleTable const table =
      parse_ok(" \r\n\t{\"en\": {\"a\": \"A\", \"b\": \"\\u00e9\\ud83d\\ude00\\n\"}, \"ja\": {}}\n ");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("en").at("a"), "A");
  EXPECT_EQ(table.at("en").at("b"), "é😀\n");
  EXPECT_TRUE(table.at("ja").empty());
  EXPECT_TRUE(parse_ok("{}").empty());
}

TEST(ParseLocaleTable, LaterMemberReplacesARepeatedOne) {
  // The second "a" overrides the first, while "b" keeps its only value.
  LocaleTable const table = parse_ok(R"({"en": {"a": "1", "b": "1", "a": "2"}})");
  EXPECT_EQ(table.at("en").at("a"), "2");
  EXPECT_EQ(table.at("en").at("b"), "1");

  // A repeated language is replaced as a whole, not merged.
  LocaleTable const langs = parse_ok(R"({"en": {"a": "1", "b": "1"}, "ja": {}, "en": {"b": "2"}})");
  // A size of 1 shows that "a" from the first "en" did not survive into the replacement.
  ASSERT_EQ(langs.at("en").size(), 1u);
  EXPECT_EQ(langs.at("en").at("b"), "2");
}

TEST(ParseLocaleTable, RefusesEveryOtherShapeAndBrokenText) {
  // If the declared size exceeded the list, the extra slots would be empty views, and "" must fail
  // anyway. Too few slots does not compile.
  constexpr std::array<std::string_view, 19> cases{
      "",
      "[]",
      R"("en")",
      R"({"en": "text"})",
      R"({"en": []})",
      R"({"en": {"a": 1}})",
      R"({"en": {"a": null}})",
      R"({"en": {"a": true}})",
      R"({"en": {"a": ["x"]}})",
      R"({"en": {"a": {"b": "c"}}})",
      R"({"en": {"a": "b"})",       // missing brace
      R"({"en": {"a": "b"}} x)",    // something after the document
      R"({"en": {}} {})",           // a second document
      R"({"en": {"a": "b",}})",     // trailing comma
      R"({'en': {}})",
      "\xEF\xBB\xBF{}",             // byte-order mark
      "{\"en\": {\"a\": \"\xFF\"}}",  // invalid UTF-8
      R"({"en": {"a": "\ud800"}})",  // lone surrogate
      "{\"en\": {\"a\": \"line\nbreak\"}}",  // raw control character
  };
  for (std::string_view json : cases) {
    // The failing input appears in the report.
    SCOPED_TRACE(json);
    auto const parsed = parse_locale_table(json);
    // Stops before error() would be read from a value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().text.empty());
    EXPECT_TRUE(is_valid_utf8(parsed.error().text));  // fit for a log line
  }
}

TEST(ParseLocaleTable, ErrorSaysWhere) {
  // The valid "ok" member comes first, so the message must name the first bad member, as quoted
  // language and key with the expected and found kinds.
  auto const shape = parse_locale_table(R"({"en": {"ok": "x", "gateTitle": 5}})");
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().text, R"("en"."gateTitle" must be a text, found a number)");

  auto const syntax = parse_locale_table("{\"en\": {\n\"a\": \"b\" \"c\"}}");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_NE(syntax.error().text.find("line 2, column"), std::string::npos) << syntax.error().text;
}

}  // namespace
}  // namespace vt::i18n
