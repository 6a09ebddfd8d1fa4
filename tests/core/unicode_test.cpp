#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vt {
namespace {

struct TextCase {
  std::string_view in;
  std::string_view out;
};

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  constexpr std::array cases{
      TextCase{"\u3000\u00A0 a b\t\u3000", "a b"},  // ideographic and no-break space
      TextCase{"\u2028x\u0085", "x"},                // line separator, next line
      TextCase{"\u3000 \u00A0", ""},
      TextCase{"", ""},
      TextCase{"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      TextCase{" \xFF ", "\xFF"},                   // an invalid byte is not space
  };
  for (auto const& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim_white_space(in), out);
  }
}

TEST(Unicode, LowerCasingIsFullAndLocaleIndependent) {
  constexpr std::array cases{
      TextCase{"ÀÉÎ Straße", "àéî straße"},
      TextCase{"ẞ", "ß"},
      TextCase{"İ", "i\u0307"},      // root locale, not Turkish
      TextCase{"ΟΔΟΣ", "οδος"},      // final sigma
      TextCase{"ADDRESS In Use", "address in use"},
      TextCase{"无法读取文件夹", "无法读取文件夹"},
  };
  for (auto const& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(to_lower_unicode(in), out);
  }
}

TEST(Unicode, LossyUtf8ReplacesEachMaximalInvalidSequence) {
  constexpr std::array cases{
      TextCase{"a\xFF" "b", "a\uFFFD" "b"},
      TextCase{"\xE2\x82", "\uFFFD"},                 // cut short: one replacement
      TextCase{"\xE2\x82x", "\uFFFDx"},
      TextCase{"\xC0\xAF", "\uFFFD\uFFFD"},           // overlong form
      TextCase{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      TextCase{"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      TextCase{"ok é 😀", "ok é 😀"},
  };
  for (auto const& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

}  // namespace
}  // namespace vt
