#pragma once
// Checks that the tests of the shipped string tables share: member order, placeholders, texts
// left in English, the script a language is written in, and the two Chinese variants kept apart.
#include "core/unicode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::test {

inline std::vector<std::string> member_names(nlohmann::ordered_json const& object) {
  std::vector<std::string> names;
  for (auto const& [name, value] : object.items()) names.push_back(name);
  return names;
}

// The object's members are exactly the `expected` keys with their texts, in that order.
template <class KeyText, std::size_t N>
void expect_texts_in_order(nlohmann::ordered_json const& object, std::array<KeyText, N> const& expected) {
  ASSERT_EQ(object.size(), N);
  auto member = object.items().begin();
  for (auto const& [key, text] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(member.key(), key);
    EXPECT_EQ(member.value().template get<std::string>(), text);
    ++member;
  }
}

// The "{name}" placeholders of a text, sorted.
inline std::vector<std::string> placeholders(std::string const& text) {
  static std::regex const re(R"(\{[a-z]+\})");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  std::sort(found.begin(), found.end());
  return found;
}

// Placeholders aside, a single word: "Name" in German or "LAN" is the natural word there. A
// longer text equal to English was left untranslated.
inline bool is_one_word(std::string const& text) {
  static std::regex const re(R"(\{[a-z]+\})");
  std::string const rest(trim_white_space(std::regex_replace(text, re, "")));
  return rest.find(' ') == std::string::npos;
}

// Whether a text of `lang` has at least one letter of that language's own script; always true
// for the languages written in Latin letters.
inline bool uses_own_script(std::string_view lang, std::string const& text) {
  struct Script {
    std::string_view lang;
    std::array<std::pair<UChar32, UChar32>, 3> ranges;
  };
  constexpr std::array<Script, 8> scripts{{
      {"zh-Hans", {{{0x4E00, 0x9FFF}}}},
      {"zh-Hant", {{{0x4E00, 0x9FFF}}}},
      {"ja", {{{0x4E00, 0x9FFF}, {0x3040, 0x309F}, {0x30A0, 0x30FF}}}},
      {"ko", {{{0xAC00, 0xD7A3}}}},
      {"ru", {{{0x0400, 0x04FF}}}},
      {"uk", {{{0x0400, 0x04FF}}}},
      {"th", {{{0x0E00, 0x0E7F}}}},
      {"hi", {{{0x0900, 0x097F}}}},
  }};
  auto const script = std::find_if(scripts.begin(), scripts.end(), [&](Script const& s) { return s.lang == lang; });
  if (script == scripts.end()) return true;
  int32_t i = 0;
  auto const n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<uint8_t const*>(text.data()), i, n, c);
    for (auto const& [first, last] : script->ranges)
      if (c >= first && c <= last) return true;
  }
  return false;
}

// No traditional form in the simplified texts and no simplified form in the traditional ones,
// for characters common in the tables.
inline void expect_chinese_variants_apart(nlohmann::ordered_json const& simplified_texts,
                                          nlohmann::ordered_json const& traditional_texts) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 23> pairs{{
      {"传", "傳"}, {"个", "個"}, {"载", "載"}, {"请", "請"}, {"试", "試"}, {"码", "碼"},
      {"访", "訪"}, {"夹", "夾"}, {"览", "覽"}, {"败", "敗"}, {"时", "時"}, {"间", "間"},
      {"开", "開"}, {"选", "選"}, {"页", "頁"}, {"无", "無"}, {"误", "誤"}, {"数", "數"},
      {"处", "處"}, {"该", "該"}, {"链", "鏈"}, {"连", "連"}, {"复", "複"},
  }};
  for (auto const& [simplified, traditional] : pairs) {
    SCOPED_TRACE(std::string(simplified) + std::string(traditional));
    for (auto const& [key, text] : simplified_texts.items())
      EXPECT_EQ(text.get<std::string>().find(traditional), std::string::npos) << key;
    for (auto const& [key, text] : traditional_texts.items())
      EXPECT_EQ(text.get<std::string>().find(simplified), std::string::npos) << key;
  }
}

}  // namespace vt::test
