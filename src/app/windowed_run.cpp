#include "app/windowed_run.hpp"

#include "app/app_context.hpp"
#include "app/command_dispatch.hpp"
#include "app/shell_context.hpp"
#include "app/tray_window.hpp"
#include "desktop/builder.hpp"
#include "desktop/web_window.hpp"
#include "platform/log_file.hpp"
#include "core/panic.hpp"
#include "share/share_runtime.hpp"

#include <cstdio>
#include <string>

namespace vt::app {

int run(std::vector<std::string> const& args) {
  desktop::prepare_web_engine_environment();  // before the engine's threads start
  log_line("app", start_line());
  // A session without a display is the environment, not a fault of ours: a plain line, no crash
  // report.
  if (auto const missing = desktop::open_display()) {
    std::string const line = "no display: " + *missing;
    log_line("error", line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  // The engine's executors run before the loop and are joined after it.
  share::ShareRuntime runtime;
  auto port = std::make_shared<AppDesktopPort>();
  auto ctx = std::make_shared<ShellContext>(ShellContext{runtime.make_app(port), port});

  desktop::AppBuilder builder;
  builder.single_instance(on_second_instance)
      .dialogs()
      .opener()
      .manage<share::AppState>(ctx->share->state)
      .manage<ShellContext>(ctx)
      .on_command(dispatch_command)
      .setup([port, args](desktop::App& app) {
        port->attach(app);
        return setup_app(app, args);
      })
      .on_tray_menu(on_tray_menu_event)
      .on_window_event(on_main_window_event)
      // Before the application goes: from here on, engine tasks that still reach for the loop
      // complete at once.
      .on_loop_end([port] { port->detach(); });

  auto built = builder.build(build_app_context(), args);
  if (!built) panic("error while running Vantorel: " + built.error().text);
  int code = 0;
  if (*built) code = desktop::run(std::move(*built));
  runtime.stop();
  return code;
}

}  // namespace vt::app
