/*
 * Produces the tray menu's labels, the idle tooltip and the start-up language from the string
 * table.
 */
#include "app/ui_tray_texts.hpp"

#include "app/ui_locales.hpp"

namespace vt::app {

namespace {

TrayMenuEntry item(std::string_view id, std::string_view language) {
  // The table key is "menu." plus the id, e.g. "menu.stop" for the stop entry.
  return {id, ui_text(language, "menu." + std::string(id))};
}

}  // namespace

std::array<TrayMenuEntry, 6> tray_menu_entries(std::string_view language) {
  // The default-made entry, with an empty id and label, is the separator between stop and about.
  return {item("open", language), item("copy", language),  item("stop", language),
          TrayMenuEntry{},        item("about", language), item("quit", language)};
}

std::string idle_tray_tooltip(std::string_view language) {
  return "Vantorel · " + ui_text(language, "status.idle");
}

// The saved text is used as stored, unchecked; a language the table lacks then shows English
// labels.
std::string startup_ui_language(std::optional<std::string> const& saved) { return saved.value_or("en"); }

}  // namespace vt::app
