#pragma once
// The owner's string table, ui_locales.json: the window's and the tray menu's texts in 21
// languages, built into the program and parsed once, at the first lookup. The page carries the
// same file and fills in its placeholders itself; here texts are only looked up.
//
// Thread-safety: the first lookup parses the table while concurrent callers wait; afterwards the
// table is read-only and every function here may be called from any thread.
#include "visitor_i18n/visitor_i18n.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vt::app {

// The table's language codes, in table order: the same 21 as the visitors' table.
inline constexpr auto const& ui_languages = i18n::visitor_languages;

// The parsed built-in table. A table that does not parse panics with "ui_locales.json is
// malformed" (only a broken build gets there).
i18n::LocaleTable const& load_ui_locales();

// The text of `key` in `language`, else in English, else `key` itself. The code is compared byte
// for byte: "zh-hans", "zh" or "en-US" find English.
std::string ui_text(std::string_view language, std::string_view key);

// The raw built-in ui_locales.json.
std::string_view ui_locales_json();

}  // namespace vt::app
