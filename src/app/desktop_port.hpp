#pragma once
// The share engine's view of the desktop, carried out by the running desktop application: tooltip
// changes and the folder dialog hop to the event-loop thread, events and the exit go straight to
// the application. Once the application is told to exit (or detached), nothing reaches it any
// more and work for the loop completes at once, so no engine task waits for a loop that has gone.
//
// Thread-safety: attach and detach on the main thread; every other member from any thread. The
// application pointer is guarded by a mutex that is held while a call is handed to it.
#include "desktop/app.hpp"
#include "share/desktop_port.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vt::app {

class AppDesktopPort final : public share::DesktopPort {
 public:
  void attach(desktop::App& app);
  void detach();

  // Runs `work` with the application on the loop thread at its next turn. False when there is no
  // application any more: `work` is then dropped here (or by the loop when it ends first).
  bool on_loop(std::function<void(desktop::App&)> work);

  void set_tray_tooltip(std::string text, std::function<void()> applied) override;
  // True while the engine's last tooltip shows a running share (its port or its uploads), so the
  // idle text of a language change must not cover it. Loop thread only.
  bool tooltip_shows_share() const { return shows_share_; }
  void emit_event(std::string name, std::string payload_json) override;
  std::optional<std::filesystem::path> app_data_dir() const override;
  std::optional<std::filesystem::path> resource_dir() const override;
  void request_exit(int code) override;

 private:
  mutable std::mutex mutex_;
  desktop::App* app_ = nullptr;
  // Kept past the detach: a task that ends after the loop may still write prefs.json.
  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> resource_dir_;
  bool shows_share_ = false;  // loop thread only
};

}  // namespace vt::app
