#pragma once
// Assembles and runs the GTK + WebKitGTK application: the single-instance guard, the facilities, the
// managed state, the handlers, then the window `main` from the configuration and the event loop on
// the calling thread.
//
// Thread-safety: build and run on the main thread only; the App they make follows app.hpp.
#include "desktop/app.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace vt::desktop {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the data folder and the single-instance guard
};

struct WindowSpec {
  std::string label = "main";
  std::string title;
  int width = 800, height = 600;          // inner size, logical pixels
  int min_width = 0, min_height = 0;
  bool centred = true;
  std::string page = "/index.html";       // key of the asset table
};

// One embedded front-end file: its request path, MIME type and Brotli-compressed bytes.
struct Asset {
  std::string_view path;
  std::string_view mime;
  std::string_view brotli;
};

struct IconImage {
  int size = 0;
  std::string_view png;
};

// The framework calls ("facility:call", e.g. "opener:open_url") that the page may make; the
// program's own commands need no entry.
using Grant = std::set<std::string, std::less<>>;

struct AppConfig {
  AppIdentity identity;
  WindowSpec window;
  std::span<Asset const> assets;
  std::span<IconImage const> icons;  // the default window icon; empty for none
  Grant grant;
};

// The built application, ready for `run`; what it holds is the desktop layer's own.
class RunningApp {
 public:
  virtual ~RunningApp() = default;

 protected:
  RunningApp() = default;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;

  AppBuilder& single_instance(SecondInstanceHandler on_second);
  AppBuilder& dialogs();
  AppBuilder& opener();
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }
  AppBuilder& on_command(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_tray_menu(TrayMenuHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // Runs on the main thread once the event loop has ended (or the setup hook failed), before the
  // application goes: the place to cut other threads off from it.
  AppBuilder& on_loop_end(std::function<void()> hook);

  // Initialises GTK and the registered facilities in registration order. When another instance of
  // the same identifier runs, hands it this process's arguments and working folder and answers a
  // null pointer: the caller then ends with exit code 0. Fails without a display.
  Result<std::unique_ptr<RunningApp>> build(AppConfig config, std::vector<std::string> args);

 private:
  AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> value);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Connects GTK to the session's display (at once, idempotent). None when connected, else why not,
// naming the variables that choose the display: "neither DISPLAY nor WAYLAND_DISPLAY is set", or
// "cannot open the display of DISPLAY=:5". Call on the main thread before `build`.
std::optional<std::string> open_display();

// Creates the window, runs the setup hook (a failure ends the program before any event is
// handled: `run` answers 1 after logging the error to standard error), then the event loop until
// `App::exit`; answers the exit code.
int run(std::unique_ptr<RunningApp> app);

}  // namespace vt::desktop
