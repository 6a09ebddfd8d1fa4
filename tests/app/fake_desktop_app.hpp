#pragma once
// A recording stand-in for the desktop application: the window `main`, the tray icons, dialogs,
// the opener, events and the exit are kept as plain records the tests read back. Work handed to
// `post` waits in a queue until the test pumps it on its own thread, which plays the event loop.
#include "desktop/app.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vt::app::test {

class FakeWindow final : public desktop::Window {
 public:
  std::string const& label() const override { return label_; }
  Result<bool> is_visible() override {
    ops.push_back("is_visible");
    if (visibility_unknown) return fail("no visibility");
    return visible;
  }
  Result<void> show() override { return step("show", [this] { visible = true; }); }
  Result<void> hide() override { return step("hide", [this] { visible = false; }); }
  Result<void> unminimize() override { return step("unminimize", [this] { minimized = false; }); }
  Result<void> set_focus() override { return step("set_focus", [] {}); }

  bool visible = true;
  bool minimized = false;
  bool visibility_unknown = false;
  bool operations_fail = false;  // every change fails (and still is recorded)
  std::vector<std::string> ops;

 private:
  template <class F>
  Result<void> step(std::string op, F change) {
    ops.push_back(std::move(op));
    if (operations_fail) return fail("window operation failed");
    change();
    return {};
  }
  std::string label_ = "main";
};

// Thread-safety: post, emit and exit may come from any thread and are guarded; the rest belongs to
// the test's thread.
class FakeDesktopApp final : public desktop::App {
 public:
  struct Tray {
    desktop::TrayIconSpec spec;
    std::vector<std::string> tooltips;  // every tooltip set after creation
  };

  desktop::Window* window(std::string_view label) override {
    return has_window && label == "main" ? &main_window : nullptr;
  }
  Result<void> create_tray(desktop::TrayIconSpec spec) override {
    if (tray_fails) return fail("tray refused");
    trays[spec.id].spec = std::move(spec);
    return {};
  }
  bool has_tray(std::string_view id) override { return trays.count(std::string(id)) != 0; }
  Result<void> set_tray_menu(std::string_view id, std::vector<desktop::MenuItem> menu) override {
    if (menu_fails) return fail("menu refused");
    trays.at(std::string(id)).spec.menu = std::move(menu);
    return {};
  }
  Result<void> set_tray_tooltip(std::string_view id, std::string const& text) override {
    auto& tray = trays.at(std::string(id));
    tray.spec.tooltip = text;
    tray.tooltips.push_back(text);
    return {};
  }
  void show_message(desktop::MessageDialog dialog) override { messages.push_back(std::move(dialog)); }
  void choose_folder(std::string const& title, std::function<void(desktop::FolderChoice)> done) override {
    folder_dialog_titles.push_back(title);
    folder_dialogs.push_back(std::move(done));
  }
  Result<void> open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  Result<void> reveal(std::filesystem::path const& path) override {
    revealed.push_back(path);
    if (reveal_failure) return fail(*reveal_failure);
    return {};
  }
  Result<void> write_clipboard(std::string const&) override { return {}; }

  Result<void> emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), std::move(payload_json));
    return {};
  }
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    if (drop_posts) return;  // the loop has ended: the work is destroyed unrun
    queue_.push_back(std::move(work));
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code = code;
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }

  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_[typeid(T)] = std::move(value);
  }

  // Runs queued work on this thread until `done` holds or `limit` passes; answers `done()`.
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void pump() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::vector<std::pair<std::string, std::string>> events_seen() {
    std::lock_guard lock(mutex_);
    return events;
  }
  std::optional<int> exit_seen() {
    std::lock_guard lock(mutex_);
    return exit_code;
  }
  void set_drop_posts(bool drop) {
    std::lock_guard lock(mutex_);
    drop_posts = drop;
  }

  FakeWindow main_window;
  bool has_window = true;
  bool tray_fails = false;
  bool menu_fails = false;
  std::optional<std::string> reveal_failure;
  std::optional<std::filesystem::path> data_dir;
  std::map<std::string, Tray> trays;
  std::vector<desktop::MessageDialog> messages;
  std::vector<std::function<void(desktop::FolderChoice)>> folder_dialogs;
  std::vector<std::string> folder_dialog_titles;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;

 protected:
  std::shared_ptr<void> find_state(std::type_index type) const override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<int> exit_code;
  bool drop_posts = false;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vt::app::test
