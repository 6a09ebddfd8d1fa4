/*
 * AppBuilder records handlers and facility flags into its Parts; build moves them into a GtkApp,
 * guarding single-instance first when asked, and run starts that app. open_display is the separate
 * early check that reports why GTK could not reach a display.
 */
#include "desktop/builder.hpp"

#include "desktop/automation.hpp"
#include "desktop/running_app.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

namespace vt::desktop {

struct AppBuilder::Parts {
  AppHandlers handlers;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::single_instance(SecondInstanceHandler on_second) {
  parts_->handlers.single_instance = true;
  parts_->handlers.second_instance = std::move(on_second);
  return *this;
}

AppBuilder& AppBuilder::dialogs() {
  parts_->handlers.dialogs = true;
  return *this;
}

AppBuilder& AppBuilder::opener() {
  parts_->handlers.opener = true;
  return *this;
}

AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  parts_->handlers.states[type] = std::move(value);
  return *this;
}

AppBuilder& AppBuilder::on_command(CommandHandler handler) {
  parts_->handlers.command = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_->handlers.setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_tray_menu(TrayMenuHandler handler) {
  parts_->handlers.tray_menu = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  parts_->handlers.window_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_loop_end(std::function<void()> hook) {
  parts_->handlers.loop_end = std::move(hook);
  return *this;
}

std::optional<std::string> open_display() {
  // A true answer means GTK is connected; otherwise each display variable that is set and
  // non-empty is listed, joined by " or ", so only DISPLAY=:5 gives "cannot open the display of
  // DISPLAY=:5".
  if (gtk_init_check(nullptr, nullptr)) return std::nullopt;
  std::string named;
  for (char const* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    char const* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    named += (named.empty() ? "" : " or ") + std::string(variable) + "=" + value;
  }
  if (named.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot open the display of " + named;
}

Result<std::unique_ptr<RunningApp>> AppBuilder::build(AppConfig config, std::vector<std::string> args) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display");
  // WebKitWebDriver starts the browser it drives with this argument.
  bool const automation = automation_hook_built() && std::ranges::find(args, "--automation") != args.end();
  // Read before the move below, which takes the handlers out of this builder.
  bool const guarded = parts_->handlers.single_instance;
  auto app = std::make_unique<GtkApp>(std::move(config), std::move(parts_->handlers), automation);
  if (guarded) {
    auto first = app->guard_single_instance(args);
    if (!first) return first.error();
    // Another instance holds the guard and took this process's arguments: a null app, which run
    // answers with 0.
    if (!*first) return std::unique_ptr<RunningApp>();
  }
  return std::unique_ptr<RunningApp>(std::move(app));
}

// Every non-null RunningApp comes from build as a GtkApp, which makes the cast hold.
int run(std::unique_ptr<RunningApp> app) { return app ? static_cast<GtkApp&>(*app).run() : 0; }

}  // namespace vt::desktop
