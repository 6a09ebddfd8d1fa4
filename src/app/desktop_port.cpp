/*
 * Every access to the application pointer goes through one mutex, so a call from an engine thread
 * either reaches a live application or is dropped. attach copies the data and resource folders.
 * request_exit and detach clear the pointer, after which on_loop returns false and emit_event does
 * nothing.
 */
#include "app/desktop_port.hpp"

#include "app/answer_once.hpp"
#include "app/tray_window.hpp"
#include "share/share_desktop.hpp"

#include <variant>

namespace vt::app {

void AppDesktopPort::attach(desktop::App& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
  data_dir_ = app.app_data_dir();
  resource_dir_ = app.resource_dir();
}

void AppDesktopPort::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

bool AppDesktopPort::on_loop(std::function<void(desktop::App&)> work) {
  std::lock_guard lock(mutex_);
  if (!app_) return false;
  desktop::App* const app = app_;
  // The pointer is copied into the posted closure while the lock is held; the closure later runs
  // on the loop thread without the lock.
  app->post([app, work = std::move(work)] { work(*app); });
  return true;
}

void AppDesktopPort::set_tray_tooltip(std::string text, std::function<void()> applied) {
  // If on_loop drops the work, the last copy of done is destroyed and still calls applied through
  // the monostate fallback.
  AnswerOnce<std::monostate> done([applied = std::move(applied)](std::monostate) { applied(); }, {});
  // The port lives in the shell context that the application holds, so it outlives the loop's work.
  on_loop([this, text = std::move(text), done](desktop::App& app) {
    shows_share_ = text != share::kIdleTooltip;
    if (app.has_tray(kTrayId)) (void)app.set_tray_tooltip(kTrayId, text);
    done({});
  });
}

void AppDesktopPort::emit_event(std::string name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (app_) (void)app_->emit(name, std::move(payload_json));
}

std::optional<std::filesystem::path> AppDesktopPort::app_data_dir() const {
  std::lock_guard lock(mutex_);
  return data_dir_;
}

std::optional<std::filesystem::path> AppDesktopPort::resource_dir() const {
  std::lock_guard lock(mutex_);
  return resource_dir_;
}

void AppDesktopPort::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (app_) app_->exit(code);
  app_ = nullptr;
}

}  // namespace vt::app
