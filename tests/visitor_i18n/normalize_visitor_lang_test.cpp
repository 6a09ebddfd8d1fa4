/*
 * Checks that normalize_visitor_lang maps browser language tags to the listed visitor codes. It
 * trims Unicode white space, folds case, accepts an underscore as separator and maps zh and pt
 * tags through aliases. Other tags fall back to their primary subtag, and a tag whose result is
 * not a listed code gets nothing.
 */
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace vt::i18n {
namespace {

struct TagCase {
  std::string_view tag;
  std::optional<std::string_view> code;
};

// Takes any array of tag and expected-code pairs, so each test keeps its own array length.
void expect_cases(auto const& cases) {
  for (auto const& [tag, code] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(normalize_visitor_lang(tag), code);
  }
}

TEST(NormalizeVisitorLang, RegionFallsBackToPrimaryLanguage) {
  constexpr std::array cases{
      TagCase{"de-CH", "de"},
      TagCase{"en-GB", "en"},
      TagCase{"es-419", "es"},  // numeric region
      TagCase{"ja-JP-u-ca-japanese", "ja"},
      TagCase{"  FR_ca\t", "fr"},
      TagCase{"SV", "sv"},
      TagCase{"\u3000uk-UA\u00A0", "uk"},  // Unicode White_Space, not only ASCII blanks
      TagCase{"\u212Ao", "ko"},            // KELVIN SIGN lower-cases to "k"
      TagCase{"de-", "de"},
  };
  expect_cases(cases);
}

TEST(NormalizeVisitorLang, AliasesInAnyCaseAndSeparator) {
  constexpr std::array cases{
      TagCase{"zh", "zh-Hans"},      TagCase{"ZH_cn", "zh-Hans"},   TagCase{"zh-SG", "zh-Hans"},
      TagCase{"Zh-My", "zh-Hans"},   TagCase{"zh_HANS", "zh-Hans"}, TagCase{"zh-TW", "zh-Hant"},
      TagCase{"zh_hk", "zh-Hant"},   TagCase{"ZH-MO", "zh-Hant"},   TagCase{"zh-Hant", "zh-Hant"},
      TagCase{"pt", "pt-BR"},        TagCase{"pt_br", "pt-BR"},     TagCase{"PT-PT", "pt-BR"},
      TagCase{" pt-BR ", "pt-BR"},
  };
  expect_cases(cases);
}

TEST(NormalizeVisitorLang, NoCodeForOtherTags) {
  // Unlike de-CH, zh and pt tags that match no alias answer nothing instead of taking their
  // primary subtag.
  constexpr std::array cases{
      TagCase{"zh-Hans-CN", std::nullopt},  // a third subtag is no alias, and no code is "zh"
      TagCase{"zh-Hant-TW", std::nullopt},
      TagCase{"zh-US", std::nullopt},
      TagCase{"pt-AO", std::nullopt},
      TagCase{"fi", std::nullopt},
      TagCase{"english", std::nullopt},
      TagCase{"-en", std::nullopt},
      TagCase{"", std::nullopt},
      TagCase{" \t\u3000", std::nullopt},
      TagCase{"\xFF", std::nullopt},
  };
  expect_cases(cases);
}

TEST(NormalizeVisitorLang, AnswersTheListedSpellingForEveryCode) {
  // Every listed code must map to itself, which keeps the list and the aliases in step.
  for (std::string_view code : visitor_languages) {
    SCOPED_TRACE(code);
    auto const found = normalize_visitor_lang(code);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, code);
  }
}

}  // namespace
}  // namespace vt::i18n
