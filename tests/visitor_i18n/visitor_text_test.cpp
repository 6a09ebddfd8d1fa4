/*
 * Tests visitor_text(lang, key), which answers with views into the single table that
 * load_visitor_locales builds. An unknown language code, matched exactly as given, falls back to
 * English. An unknown key answers with the caller's own key view, so that result lives only as
 * long as the caller's string.
 */
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace vt::i18n {
namespace {

TEST(VisitorText, AnswersTheLanguagesText) {
  EXPECT_EQ(visitor_text("ja", "gateTitle"), "アクセスコードが必要です");
  EXPECT_EQ(visitor_text("en", "gateTitle"), "Access code required");
  EXPECT_EQ(visitor_text("pt-BR", "retry"), "Tentar novamente");
}

TEST(VisitorText, UnknownLanguageFallsBackToEnglish) {
  // Codes are looked up as given: normalising a tag is the caller's step.
  for (std::string_view lang : {"xx", "", "JA", "pt-br", "zh"}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(visitor_text(lang, "gateTitle"), "Access code required");
  }
}

TEST(VisitorText, UnknownKeyAnswersTheKeyItself) {
  std::string const key = "noSuchKey";
  for (std::string_view lang : {"en", "ja", "xx"}) {
    SCOPED_TRACE(lang);
    std::string_view const text = visitor_text(lang, key);
    EXPECT_EQ(text, key);
    EXPECT_EQ(text.data(), key.data());  // the caller's own text, not a copy
  }
}

TEST(VisitorText, HandsOutViewsOfTheOneLoadedTable) {
  LocaleTable const& table = load_visitor_locales();
  // Both calls return the same address, so the table is built once and then shared.
  EXPECT_EQ(&table, &load_visitor_locales());
  std::string_view const text = visitor_text("de", "retry");
  EXPECT_EQ(text.data(), table.at("de").at("retry").data());
  // The fallback view points into the English entry itself, not into a copy.
  EXPECT_EQ(visitor_text("xx", "retry").data(), table.at("en").at("retry").data());
}

}  // namespace
}  // namespace vt::i18n
