#pragma once
// The tray icon, its menu and the main window's behaviour: the setup hook that creates the tray
// (and starts the log-on share when launched with --autostart), the menu and click handlers, the
// close handler that hides instead of closing, the second start, and the command that rebuilds the
// menu in the page's language.
//
// Thread-safety: every function here runs on the event-loop thread; none waits for the share lock
// (stop, quit and the log-on share run as share tasks that take it themselves).
#include "core/result.hpp"
#include "desktop/app.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::app {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kCopyLinkEvent = "menu://copy-link";
inline constexpr std::string_view kAboutTitle = "关于 Vantorel";

// The six entries in `language` (open, copy, stop, separator, about, quit).
std::vector<desktop::MenuItem> build_tray_menu(std::string_view language);

// Reads the saved UI language, creates the tray icon `main` with its menu, and starts the log-on
// share once when some argument is exactly "--autostart".
Result<void> setup_app(desktop::App& app, std::span<std::string const> args);

// Replaces the tray menu with one in `language` and sets the idle tooltip in it. Fails with the
// text of a failure to give the menu to the tray icon (the tooltip is then left as it was).
Result<void> sync_ui_language(desktop::App& app, std::string_view language);

void on_tray_menu_event(desktop::App& app, std::string const& item_id);
void on_tray_icon_event(desktop::App& app, desktop::TrayEvent const& event);
void on_main_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void on_second_instance(desktop::App& app, std::vector<std::string> const& args, std::string const& working_dir);
void show_main_window(desktop::App& app);

// "Vantorel {version}\n{os}\n\n" and the pointer to the log at the bottom of the window.
std::string about_text(std::string_view version, std::string_view os);

}  // namespace vt::app
