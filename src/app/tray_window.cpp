/*
 * Builds the tray icon and its menu from the saved UI language and routes tray clicks, menu picks,
 * window close requests and second launches. Handlers reach the share engine only through the
 * ShellContext registered with the application, and they tolerate its absence. Stop, quit and the
 * log-on share are spawned as share tasks rather than run here. Quit sets the shared quitting
 * flag, which the close handler reads to decide between hiding and closing.
 */
#include "app/tray_window.hpp"

#include "app/info_commands.hpp"
#include "app/shell_context.hpp"
#include "app/ui_tray_texts.hpp"
#include "share/autostart_task.hpp"
#include "share/prefs_file.hpp"
#include "share/stop_sharing.hpp"

#include <algorithm>

namespace vt::app {

namespace {

// An empty pointer when no ShellContext is registered. Every caller checks it before use.
std::shared_ptr<ShellContext> shell(desktop::App& app) { return app.state<ShellContext>(); }

void start_autostart_once(desktop::App& app, std::span<std::string const> args) {
  // Only an argument equal to "--autostart" counts; a longer or differently cased one is ignored.
  if (std::find(args.begin(), args.end(), "--autostart") == args.end()) return;
  if (auto ctx = shell(app)) share::spawn_share_task(*ctx->share, "autostart", share::autostart_last_share(ctx->share));
}

void stop_from_tray(desktop::App& app) {
  if (auto ctx = shell(app)) share::spawn_share_task(*ctx->share, "tray stop", share::stop_from_tray(ctx->share));
}

void quit(desktop::App& app) {
  auto ctx = shell(app);
  if (!ctx) return;
  // Set before the task starts, so a close request on the way out is let through.
  ctx->share->state->quitting = true;
  share::spawn_share_task(*ctx->share, "tray quit", share::quit_after_stop(ctx->share));
}

void show_about(desktop::App& app) {
  auto const info = query_os_description();
  app.show_message({std::string(kAboutTitle), about_text(info.version, info.platform), desktop::MessageKind::info});
}

}  // namespace

std::vector<desktop::MenuItem> build_tray_menu(std::string_view language) {
  std::vector<desktop::MenuItem> menu;
  for (auto const& entry : tray_menu_entries(language)) {
    // The entry with an empty id becomes a separator item with no id or label.
    if (entry.id.empty()) menu.push_back({{}, {}, true});
    else menu.push_back({std::string(entry.id), entry.label, false});
  }
  return menu;
}

Result<void> setup_app(desktop::App& app, std::span<std::string const> args) {
  // A missing saved language falls back to "en" through startup_ui_language.
  auto const prefs = share::read_prefs(share::prefs_path(app.app_data_dir()));
  desktop::TrayIconSpec tray;
  tray.id = kTrayId;
  tray.tooltip = kTrayStartTooltip;
  tray.menu = build_tray_menu(startup_ui_language(prefs.ui_language));
  tray.menu_on_left_click = false;
  tray.with_default_icon = true;
  // The handler keeps a reference to `app`, so it relies on the application outliving the tray.
  tray.on_event = [&app](desktop::TrayEvent const& event) { on_tray_icon_event(app, event); };
  // A failed tray creation returns before the log-on share is started, so --autostart then has no
  // effect.
  if (auto created = app.create_tray(std::move(tray)); !created) return created.error();
  start_autostart_once(app, args);
  return {};
}

Result<void> sync_ui_language(desktop::App& app, std::string_view language) {
  auto menu = build_tray_menu(language);
  // Without the tray the menu is built and dropped, and the call still succeeds.
  if (app.has_tray(kTrayId))
    if (auto given = app.set_tray_menu(kTrayId, std::move(menu)); !given) return given.error();
  // The idle text in the new language, unless a share runs: the tooltip keeps saying what holds.
  auto ctx = shell(app);
  // Without a context or port, the window counts as not sharing and the idle tooltip is set.
  bool const sharing = ctx && ctx->port && ctx->port->tooltip_shows_share();
  if (app.has_tray(kTrayId) && !sharing) (void)app.set_tray_tooltip(kTrayId, idle_tray_tooltip(language));
  return {};
}

void on_tray_menu_event(desktop::App& app, std::string const& item_id) {
  if (item_id == "open") show_main_window(app);
  else if (item_id == "copy") (void)app.emit(kCopyLinkEvent, "null");
  else if (item_id == "stop") stop_from_tray(app);
  else if (item_id == "quit") quit(app);
  else if (item_id == "about") show_about(app);
}

void on_tray_icon_event(desktop::App& app, desktop::TrayEvent const& event) {
  using desktop::TrayEvent;
  // Only the release of a left click toggles; presses, other buttons and other events do nothing.
  bool const left_release = event.kind == TrayEvent::Kind::click && event.button == desktop::MouseButton::left &&
                            event.state == desktop::ButtonState::up;
  if (!left_release) return;
  auto* window = app.window(kMainWindow);
  if (!window) return;
  auto const visible = window->is_visible();
  // When visibility cannot be read, the window is treated as hidden and shown.
  if (visible && *visible) (void)window->hide();
  else show_main_window(app);
}

void on_main_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind != desktop::WindowEvent::Kind::close_requested) return;
  auto ctx = shell(app);
  // With no ShellContext the close is still refused and the window hidden.
  if (ctx && ctx->share->state->quitting) return;
  event.prevent_close = true;
  (void)window.hide();
}

// The new launch's arguments and working folder are ignored; the existing window is only brought
// forward.
void on_second_instance(desktop::App& app, std::vector<std::string> const&, std::string const&) {
  show_main_window(app);
}

// The results of show, unminimize and focus are discarded, so a failing step does not stop the
// next.
void show_main_window(desktop::App& app) {
  auto* window = app.window(kMainWindow);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

std::string about_text(std::string_view version, std::string_view os) {
  // The last paragraph tells the reader, in Chinese, to use the "open log" button at the bottom of
  // the window.
  return "Vantorel " + std::string(version) + "\n" + std::string(os) + "\n\n" + "如需查看运行记录，请点击窗口底部的“打开日志”。";
}

}  // namespace vt::app
