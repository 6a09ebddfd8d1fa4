#pragma once
// What the share engine needs of the desktop: the tray tooltip, events to the window, the
// app-data and resource folders, and the application's exit. The desktop shell implements it; tests
// and the development driver implement it too.
// Thread-safety: every member may be called from any thread, concurrently.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vt::share {

class DesktopPort {
 public:
  virtual ~DesktopPort() = default;

  // Sets the tooltip of the tray icon `main` and calls `applied` exactly once, on any thread: after
  // the change has been carried out, or at once when there is no such icon or the event loop has
  // ended.
  virtual void set_tray_tooltip(std::string text, std::function<void()> applied) = 0;

  // Sends `name` with `payload_json` (compact JSON text, "null" for no data) to every window and
  // listener. Failures are the port's own business: the engine ignores them.
  virtual void emit_event(std::string name, std::string payload_json) = 0;

  // The application's per-user data folder, or none when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  // The folder of bundled resources, or none.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;

  // Asks the application to end with `code`; returns at once.
  virtual void request_exit(int code) = 0;
};

}  // namespace vt::share
