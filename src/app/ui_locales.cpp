/*
 * Looks up UI texts in the built-in locale table, which is parsed once into a function-local
 * static on first use. ui_text falls back from the asked language to English and then to the key
 * itself.
 */
#include "app/ui_locales.hpp"

#include "core/panic.hpp"

namespace vt::embedded {
extern const std::string_view ui_locales_json;
}

namespace vt::app {

namespace {

i18n::LocaleTable parse_built_in_table() {
  auto parsed = i18n::parse_locale_table(ui_locales_json());
  // A malformed built-in table stops the program, since no lookup could succeed without it.
  if (!parsed) panic("ui_locales.json is malformed");
  return std::move(*parsed);
}

std::optional<std::string> find_text(i18n::LocaleTable const& table, std::string_view language,
                                     std::string_view key) {
  // The table is keyed by std::string, so the views are copied into strings for each lookup.
  auto const texts = table.find(std::string(language));
  if (texts == table.end()) return std::nullopt;
  auto const text = texts->second.find(std::string(key));
  if (text == texts->second.end()) return std::nullopt;
  return text->second;
}

}  // namespace

std::string_view ui_locales_json() { return vt::embedded::ui_locales_json; }

i18n::LocaleTable const& load_ui_locales() {
  // A function-local static: the first caller parses, concurrent first callers wait, and later
  // calls return the same table.
  static i18n::LocaleTable const table = parse_built_in_table();
  return table;
}

std::string ui_text(std::string_view language, std::string_view key) {
  i18n::LocaleTable const& table = load_ui_locales();
  if (auto text = find_text(table, language, key)) return std::move(*text);
  // The asked language's miss falls back to English. A key absent from both is returned as its own
  // text, e.g. "menu.copy".
  if (auto text = find_text(table, "en", key)) return std::move(*text);
  return std::string(key);
}

}  // namespace vt::app
