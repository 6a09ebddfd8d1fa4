#pragma once
// The tray's texts in the owner's UI language: the menu's entries and the idle tooltip. The tray
// itself builds its menu from these; nothing here touches a window or the tray.
//
// Thread-safety: pure functions over the read-only string table; callable from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vt::app {

// Before any language is known the tray shows this fixed tooltip.
inline constexpr std::string_view kTrayStartTooltip = "Vantorel · 未分享";

struct TrayMenuEntry {
  std::string_view id;  // "open", "copy", "stop", "about", "quit"; empty for the separator
  std::string label;    // the table's "menu.{id}" text; empty for the separator
};

// The six entries in menu order: open, copy, stop, separator, about, quit.
std::array<TrayMenuEntry, 6> tray_menu_entries(std::string_view language);

// "Vantorel · " and the idle status text of `language` (English, else the key, when missing).
std::string idle_tray_tooltip(std::string_view language);

// The language the menu is built in at start-up: the saved choice as stored, else "en".
std::string startup_ui_language(std::optional<std::string> const& saved);

}  // namespace vt::app
