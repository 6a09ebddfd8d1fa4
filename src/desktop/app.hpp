#pragma once
// What a running desktop application offers the code built on it: the window, the tray icon, events
// to the page, dialogs, the opener, the clipboard, work on the event-loop thread, and one managed
// state value per type. It knows nothing of shares. The GTK implementation is made by
// `AppBuilder` (builder.hpp); tests of the shell implement it with a recording fake.
//
// Thread-safety: members marked "loop thread" may only be called on the event-loop thread (inside
// a handler, an immediate command, or work given to `post`); the others from any thread.
//
// Threading rule: the event-loop thread owns the toolkit. Every GTK, GLib, WebKit and
// JavaScriptCore object of this layer is created, used and released on it; other threads only post
// to it. Whatever another thread may hold or drop (a resolver, work given to `post`, a callback)
// holds nothing of the toolkit's: a page call's reply stays with the loop, which answers and
// releases it there, or releases it with the application at shutdown when the loop has ended.
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace vt::desktop {

// ---- window -----------------------------------------------------------------------------------

// One top-level web-view window. Loop thread only; every operation reports its failure and the
// caller may ignore it.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string const& label() const = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  bool prevent_close = false;  // set by the handler of a close request to keep the window
};

// ---- tray -------------------------------------------------------------------------------------

// A menu entry: an enabled item without accelerator, or a separator (empty id and label).
struct MenuItem {
  std::string id;
  std::string label;
  bool separator = false;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;  // clicks only
  ButtonState state = ButtonState::up;     // clicks only
  std::string id;                          // the tray icon's id
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  bool with_default_icon = true;  // the application's default window icon, when it has one
  std::function<void(TrayEvent const&)> on_event;  // runs on the loop thread
};

// ---- dialogs ----------------------------------------------------------------------------------

enum class MessageKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string text;  // shown literally, never as markup
  MessageKind kind = MessageKind::info;
};

// A folder chosen in the folder dialog, none when the owner cancelled; the failure "channel closed"
// when the dialog went away without an answer.
using FolderChoice = Result<std::optional<std::string>>;

// ---- commands ---------------------------------------------------------------------------------

// Answers one page call exactly once, from any thread. Copies share the one answer: the first
// `resolve`/`reject` wins and later ones are ignored. When the last copy goes away unanswered the
// call is rejected with "command was dropped without an answer".
class Resolver {
 public:
  struct Sink;
  Resolver() = default;
  explicit Resolver(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  void resolve(std::string json) const;  // compact JSON success value
  void reject(std::string json) const;   // compact JSON error value (usually a JSON string)
  bool answered() const;

 private:
  std::shared_ptr<Sink> sink_;
};

// What the bridge hands the command handler for one page call of the program's own commands.
struct CommandCall {
  std::string name;
  nlohmann::ordered_json args;  // always an object
  Resolver resolver;
};

class App;

// Answers true when it took the call (and will answer it through the resolver); false leaves the
// call untouched and the bridge rejects it with "Command {name} not found".
using CommandHandler = std::function<bool(App&, CommandCall&)>;
using SetupHook = std::function<Result<void>(App&)>;
using TrayMenuHandler = std::function<void(App&, std::string const& item_id)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> const& args, std::string const& working_dir)>;

// ---- the application --------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // Loop thread.
  virtual Window* window(std::string_view label) = 0;
  virtual Result<void> create_tray(TrayIconSpec spec) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu) = 0;
  virtual Result<void> set_tray_tooltip(std::string_view id, std::string const& text) = 0;
  virtual void show_message(MessageDialog dialog) = 0;  // returns at once; the answer is ignored
  // Shows the folder dialog titled `title`, owned by no window, without blocking the loop; `done`
  // runs once, on the loop thread.
  virtual void choose_folder(std::string const& title, std::function<void(FolderChoice)> done) = 0;
  // http, https, mailto and tel only, checked here: anything else fails without starting anything.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Shows a file or folder in the file manager (the item selected when it is a file).
  virtual Result<void> reveal(std::filesystem::path const& path) = 0;
  virtual Result<void> write_clipboard(std::string const& text) = 0;

  // Any thread.
  // Sends `name` with `payload_json` (compact JSON, "null" for none) to every listener of the page.
  virtual Result<void> emit(std::string_view name, std::string payload_json) = 0;
  // Runs `work` on the loop thread at its next turn; dropped once the loop has ended.
  virtual void post(std::function<void()> work) = 0;
  // Ends the event loop; `run` then returns `code`.
  virtual void exit(int code) = 0;
  // The per-user data folder named after the identifier, or none when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
  // The folder of the program's bundled resources (the program's own folder), or none.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;

  // The one value of type T registered with the builder; null when none was.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }

 protected:
  virtual std::shared_ptr<void> find_state(std::type_index type) const = 0;
};

}  // namespace vt::desktop
