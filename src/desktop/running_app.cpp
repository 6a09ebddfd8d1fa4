/*
 * Runs the GTK side of the app: one web context serving the asset scheme, one content manager
 * carrying the page bridge, and at most one window. Page calls reach take_call through the bridge;
 * it runs granted facility calls itself and hands every other name to the command handler. Events
 * and posted work go through the loop gate to the loop thread. Teardown closes the gate first,
 * then drops the trays, the bridge and the window before the WebKit objects they were built on.
 */
#include "desktop/running_app.hpp"

#include "desktop/automation.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/data_dir.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/facilities.hpp"
#include "desktop/opener.hpp"
#include "desktop/page_bridge.hpp"
#include "desktop/page_events.hpp"
#include "desktop/page_scheme.hpp"
#include "desktop/web_window.hpp"
#include "platform/program_paths.hpp"
#include "platform/task_end.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <system_error>

namespace vt::desktop {

GtkApp::GtkApp(AppConfig config, AppHandlers handlers, bool automation)
    : config_(std::move(config)), handlers_(std::move(handlers)), automation_(automation) {
  data_dir_ = ensure_data_dir(config_.identity.identifier);
  icons_ = decode_icons(config_.icons);
  if (icons_) gtk_window_set_default_icon_list(icons_);
  loop_ = g_main_loop_new(nullptr, FALSE);
  context_ = webkit_web_context_new();
  register_page_scheme(context_, config_.assets, config_.window.page);
  // The view is looked up when asked for, because the window is made only in open_window; before
  // that the callback gives null.
  if (automation_)
    allow_automation(context_, config_.identity.product_name.c_str(),
                     [this] { return window_ ? window_->view() : nullptr; });
  content_ = webkit_user_content_manager_new();
  // The bridge shares the gate, so answers given on other threads are posted to the loop thread.
  // The lambda captures this, and the destructor resets the bridge before the members it uses.
  bridge_ = std::make_unique<PageBridge>(content_, gate_, [this](PageCall call, Resolver resolver) {
    take_call(std::move(call), std::move(resolver));
  });
}

GtkApp::~GtkApp() {
  // The gate is closed first; the trays, bridge and window go before the content manager, context
  // and loop they depend on are released.
  gate_->close();
  trays_.clear();
  bridge_.reset();
  window_.reset();
  g_object_unref(content_);
  g_object_unref(context_);
  g_main_loop_unref(loop_);
  g_list_free_full(icons_, g_object_unref);
}

Result<bool> GtkApp::guard_single_instance(std::vector<std::string> const& args) {
  std::error_code ec;
  // A failure to read the working directory is ignored and gives an empty string.
  std::string const working_dir = std::filesystem::current_path(ec).string();
  auto outcome = acquire_single_instance(
      config_.identity.identifier, args, working_dir,
      [this](std::vector<std::string> const& second_args, std::string const& second_dir) {
        if (handlers_.second_instance) handlers_.second_instance(*this, second_args, second_dir);
      });
  if (!outcome) return outcome.error();
  guard_ = std::move(outcome->guard);
  // Returns whether a guard was obtained; handlers_.second_instance is called with the other
  // process's arguments and directory.
  return bool(guard_);
}

void GtkApp::open_window() {
  window_ = std::make_unique<WebWindow>(config_.window, context_, content_, automation_);
  WebKitWebView* view = window_->view();
  // The bridge checks this view's address on every call, so it is attached before the page loads
  // below.
  bridge_->attach(view);
  guard_navigation(view);
  take_file_drops(window_->widget(), GTK_WIDGET(view), [this](std::string_view name, std::string payload) {
    (void)emit(name, std::move(payload));
  });
  // Returning TRUE keeps GTK from destroying the window itself; request_close decides, and the
  // program exits unless the window_event handler prevents it.
  g_signal_connect(window_->widget(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     guarded_call("window close handler", [self] { (void)static_cast<GtkApp*>(self)->request_close("main"); });
                     return TRUE;
                   }),
                   this);
  // All handlers are connected before the first load, so the first navigation and any early drop
  // are already covered.
  webkit_web_view_load_uri(view, page_address(config_.window.page).c_str());
  gtk_widget_show(window_->widget());
  gtk_window_present(window_->gtk_window());
}

int GtkApp::run() {
  int const code = run_loop();
  if (handlers_.loop_end) handlers_.loop_end();
  return code;
}

int GtkApp::run_loop() {
  open_window();
  if (handlers_.setup) {
    if (auto r = handlers_.setup(*this); !r) {
      std::fprintf(stderr, "start-up failed: %s\n", r.error().text.c_str());
      return 1;
    }
  }
  // setup may already have called exit, and a quit sent before g_main_loop_run would be lost; the
  // flag keeps the loop from starting in that case.
  if (!exit_requested_.load()) g_main_loop_run(loop_);
  // Open dialogs are destroyed so their callers get an answer; only then is the gate closed.
  close_dialogs();
  gate_->close();
  return exit_code_.load();
}

// A dialog still open when the loop ends must answer its caller ("channel closed" for the folder
// dialog), which it does when destroyed.
void GtkApp::close_dialogs() {
  // The list does not hold references, so dialogs are referenced in a first pass and other entries
  // blanked before anything is destroyed.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* w = toplevels; w; w = w->next)
    if (GTK_IS_DIALOG(w->data)) g_object_ref(w->data);
    else w->data = nullptr;
  for (GList* w = toplevels; w; w = w->next)
    if (w->data) {
      gtk_widget_destroy(GTK_WIDGET(w->data));
      g_object_unref(w->data);
    }
  g_list_free(toplevels);
}

Result<void> GtkApp::request_close(std::string const& label) {
  if (!window_ || label != window_->label()) return fail("no window " + label);
  WindowEvent event{.kind = WindowEvent::Kind::close_requested, .prevent_close = false};
  if (handlers_.window_event) handlers_.window_event(*this, *window_, event);
  // Closing the only window ends the program unless the handler keeps the window.
  if (!event.prevent_close) exit(0);
  return {};
}

void GtkApp::take_call(PageCall call, Resolver resolver) {
  if (is_facility_call(call.name)) {
    // Facility names are checked against the grant before anything runs; an ungranted one is
    // refused with "name not allowed".
    if (!granted(config_.grant, call.name)) return resolver.reject(not_allowed_error(call.name));
    FacilityContext const context{*this, [this](std::string const& label) { return request_close(label); }};
    // The outer check tells an unknown facility name, answered as not found; the inner one tells a
    // facility's own failure, answered with its text as a JSON string.
    auto answer = run_facility(context, call.name, call.args);
    if (!answer) return resolver.reject(not_found_error(call.name));
    if (!*answer) return resolver.reject(json_string(answer->error().text));
    return resolver.resolve(std::move(**answer));
  }
  // The command gets a copy of the resolver. If no handler takes the name, the copy kept here
  // rejects with not found; when the handler has answered already, the sink drops that later
  // reject.
  CommandCall command{std::move(call.name), std::move(call.args), resolver};
  if (!handlers_.command || !handlers_.command(*this, command)) resolver.reject(not_found_error(command.name));
}

Window* GtkApp::window(std::string_view label) {
  return window_ && window_->label() == label ? window_.get() : nullptr;
}

TrayIcon* GtkApp::tray(std::string_view id) {
  auto const it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Result<void> GtkApp::create_tray(TrayIconSpec spec) {
  if (tray(spec.id)) return fail("tray icon " + spec.id + " exists already");
  // The first decoded default icon is used only when the spec asks for it and icons were decoded;
  // otherwise null is passed.
  GdkPixbuf* icon = spec.with_default_icon && icons_ ? GDK_PIXBUF(icons_->data) : nullptr;
  // The id is copied before spec is moved into create, so it can key the map afterwards.
  std::string const id = spec.id;
  auto made = TrayIcon::create(std::move(spec), icon, [this](std::string const& item) {
    if (handlers_.tray_menu) handlers_.tray_menu(*this, item);
  });
  if (!made) return made.error();
  trays_.emplace(id, std::move(*made));
  return {};
}

bool GtkApp::has_tray(std::string_view id) { return tray(id) != nullptr; }

Result<void> GtkApp::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
  TrayIcon* icon = tray(id);
  if (!icon) return fail("no tray icon " + std::string(id));
  return icon->set_menu(std::move(menu));
}

Result<void> GtkApp::set_tray_tooltip(std::string_view id, std::string const& text) {
  TrayIcon* icon = tray(id);
  if (!icon) return fail("no tray icon " + std::string(id));
  return icon->set_tooltip(text);
}

void GtkApp::show_message(MessageDialog dialog) {
  if (handlers_.dialogs) show_message_dialog(window_ ? window_->gtk_window() : nullptr, std::move(dialog));
}

void GtkApp::choose_folder(std::string const& title, std::function<void(FolderChoice)> done) {
  // Without the dialogs handler the callback is answered at once with the same "channel closed"
  // text a dialog closed at loop end gives.
  if (!handlers_.dialogs) return done(fail("channel closed"));
  choose_folder_dialog(nullptr, std::move(done), title);
}

Result<void> GtkApp::open_url(std::string_view url) {
  if (!handlers_.opener) return fail("the opener is not enabled");
  return desktop::open_url(url);
}

Result<void> GtkApp::reveal(std::filesystem::path const& path) {
  if (!handlers_.opener) return fail("the opener is not enabled");
  return reveal_path(path);
}

Result<void> GtkApp::write_clipboard(std::string const& text) { return write_clipboard_text(text); }

Result<void> GtkApp::emit(std::string_view name, std::string payload_json) {
  // The payload is validated on the caller's thread and the WebKit call happens in the posted
  // work; the window is checked again when that work runs, since it may be gone by then.
  if (!nlohmann::json::accept(payload_json)) return fail("event payload is not JSON");
  gate_->post([this, name = std::string(name), payload = std::move(payload_json)] {
    if (window_) deliver_event(window_->view(), name, payload);
  });
  return {};
}

void GtkApp::post(std::function<void()> work) { gate_->post(std::move(work)); }

void GtkApp::exit(int code) {
  // Code and flag are stored before the quit, so run_loop reads them after the loop returns; the
  // flag also covers an exit called before the loop starts.
  exit_code_.store(code);
  exit_requested_.store(true);
  g_main_loop_quit(loop_);
}

// Resources lie beside the program (a `resources` folder there is the caller's to look into).
std::optional<std::filesystem::path> GtkApp::resource_dir() const {
  auto exe = platform::executable_path();
  // No directory when the executable's path cannot be found.
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

std::shared_ptr<void> GtkApp::find_state(std::type_index type) const {
  auto const it = handlers_.states.find(type);
  // Null when the handlers hold no state for that type.
  return it == handlers_.states.end() ? nullptr : it->second;
}

}  // namespace vt::desktop
