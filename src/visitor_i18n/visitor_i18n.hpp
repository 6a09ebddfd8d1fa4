#pragma once
// The visitor string table: 21 languages, built into the program, parsed once on first use.
#include "core/result.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vt::i18n {

inline constexpr std::array<std::string_view, 21> visitor_languages = {
    "en", "zh-Hans", "zh-Hant", "ja", "ko", "de", "fr", "nl", "it", "es", "pt-BR",
    "pl", "cs", "ru", "uk", "tr", "vi", "th", "id", "hi", "sv"};

using LocaleTable = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// The key's text in `lang`, else in English, else the key itself. Thread-safe; the view lives
// as long as the process (or is `key`).
std::string_view visitor_text(std::string_view lang, std::string_view key);

// One of visitor_languages for a language tag, or none.
std::optional<std::string_view> normalize_visitor_lang(std::string_view tag);

// Parses an object of objects of strings; a repeated key replaces the earlier one.
Result<LocaleTable> parse_locale_table(std::string_view json);

// The built-in table (parsed once; a malformed built-in table ends the program).
LocaleTable const& load_visitor_locales();

// The raw built-in visitor_locales.json text.
std::string_view visitor_locales_json();

}  // namespace vt::i18n
