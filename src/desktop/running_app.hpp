#pragma once
// The GTK + WebKitGTK application that AppBuilder makes: the web context with our scheme and the
// page bridge, the window `main`, the tray icons, and the facilities of app.hpp over the desktop
// helpers.
//
// Thread-safety: see app.hpp; the object is made, run and destroyed on the main thread.
#include "desktop/app.hpp"
#include "desktop/builder.hpp"
#include "desktop/loop_gate.hpp"
#include "desktop/page_call.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/tray_icon.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

typedef struct _GList GList;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vt::desktop {

class PageBridge;
class WebWindow;

struct AppHandlers {
  SecondInstanceHandler second_instance;
  bool single_instance = false, dialogs = false, opener = false;
  CommandHandler command;
  SetupHook setup;
  TrayMenuHandler tray_menu;
  WindowEventHandler window_event;
  std::function<void()> loop_end;
  std::map<std::type_index, std::shared_ptr<void>> states;
};

class GtkApp final : public RunningApp, public App {
 public:
  // `automation`: the window's view may be handed to a WebDriver session (test builds only).
  GtkApp(AppConfig config, AppHandlers handlers, bool automation);
  ~GtkApp() override;
  GtkApp(GtkApp const&) = delete;
  GtkApp& operator=(GtkApp const&) = delete;

  // Takes the single-instance guard (build step); answers false when another instance took our
  // arguments.
  Result<bool> guard_single_instance(std::vector<std::string> const& args);
  // Creates the window, runs the setup hook, then the loop until `exit`; answers the exit code.
  int run();

  Window* window(std::string_view label) override;
  Result<void> create_tray(TrayIconSpec spec) override;
  bool has_tray(std::string_view id) override;
  Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu) override;
  Result<void> set_tray_tooltip(std::string_view id, std::string const& text) override;
  void show_message(MessageDialog dialog) override;
  void choose_folder(std::string const& title, std::function<void(FolderChoice)> done) override;
  Result<void> open_url(std::string_view url) override;
  Result<void> reveal(std::filesystem::path const& path) override;
  Result<void> write_clipboard(std::string const& text) override;
  Result<void> emit(std::string_view name, std::string payload_json) override;
  void post(std::function<void()> work) override;
  void exit(int code) override;
  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  std::optional<std::filesystem::path> resource_dir() const override;

 protected:
  std::shared_ptr<void> find_state(std::type_index type) const override;

 private:
  int run_loop();
  void open_window();
  void close_dialogs();
  void take_call(PageCall call, Resolver resolver);
  Result<void> request_close(std::string const& label);
  TrayIcon* tray(std::string_view id);

  AppConfig config_;
  AppHandlers handlers_;
  bool automation_;
  std::shared_ptr<LoopGate> gate_ = std::make_shared<LoopGate>();
  std::optional<std::filesystem::path> data_dir_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<WebWindow> window_;
  std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
  GList* icons_ = nullptr;  // the default window icon, largest first
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace vt::desktop
