// The one filler behind the code page, the listing's scripts and the visitor texts.
#include "server/files/page_template.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vt::server {
namespace {

TEST(PageTemplate, FillsEveryPlaceholderOnceAndNeverRewritesAnInsertedValue) {
  struct Case {
    char const* why;
    std::string_view tmpl, a, b, expected;  // `a` fills "{a}", `b` fills "__B__"
  };
  constexpr std::array<Case, 6> cases = {{
      {"each place, repeated and side by side", "x{a}y__B__{a}__B__", "1", "2", "x1y212"},
      {"a value naming the other placeholder stays", "{a}/__B__", "__B__", "{a}", "__B__/{a}"},
      {"a value naming its own placeholder stays", "{a}{a}", "{a}", "", "{a}{a}"},
      {"no placeholder", "plain {text} with braces", "1", "2", "plain {text} with braces"},
      {"a placeholder cut short is text", "{a __B_", "1", "2", "{a __B_"},
      {"empty template", "", "1", "2", ""},
  }};
  for (auto const& [why, tmpl, a, b, expected] : cases) {
    SCOPED_TRACE(why);
    EXPECT_EQ(filled(tmpl, {{"{a}", a}, {"__B__", b}}), expected);
    // The order of the fills does not matter.
    EXPECT_EQ(filled(tmpl, {{"__B__", b}, {"{a}", a}}), expected);
    // An empty placeholder replaces nothing, and the fill still ends.
    EXPECT_EQ(filled(tmpl, {{"", "!"}, {"{a}", a}, {"__B__", b}}), expected);
  }
}

}  // namespace
}  // namespace vt::server
