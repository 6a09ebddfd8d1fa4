// A small program over the desktop layer for the real-X tests: it takes one JSON command a line on
// standard input, answers and reports events as JSON lines on standard output.
//   desktop_probe                     the command loop (needs a display)
//   desktop_probe --guard ID CWD ARGS  one start through the single-instance guard, then the loop
#include "desktop/clipboard.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/opener.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/tray_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace vt::desktop {
namespace {

using nlohmann::json;

// State kept across commands: the tray icon and the guard stay alive here, and pending holds the
// stdin bytes after the last line feed until the rest of that line arrives.
struct Probe {
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<SingleInstanceGuard> guard;
  std::string pending;
};

void say(json const& j) {
  // dump(-1) prints one unindented line, and the replace handler substitutes invalid UTF-8 instead
  // of throwing, so labels with bad bytes still get answered. std::endl flushes, so the reading
  // test sees each line at once.
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Maps a Result<void> to the probe's common answer shape, {"ok":true} or {"error":text}.
json answer(Result<void> const& r) { return r ? json{{"ok", true}} : json{{"error", r.error().text}}; }

std::vector<MenuItem> menu_from(json const& items) {
  std::vector<MenuItem> menu;
  for (auto const& i : items) {
    // A separator gets an empty id and label. Any other item needs "id" and "label", or at()
    // throws and on_stdin answers with the error.
    if (i.value("sep", false)) menu.push_back({"", "", true});
    else menu.push_back({i.at("id").get<std::string>(), i.at("label").get<std::string>(), false});
  }
  return menu;
}

char const* name(MouseButton b) {
  return b == MouseButton::left ? "left" : b == MouseButton::right ? "right" : "middle";
}

void on_tray_event(TrayEvent const& e) {
  char const* kind = e.kind == TrayEvent::Kind::double_click ? "double_click" : "click";
  say({{"event", kind}, {"button", name(e.button)}, {"state", e.state == ButtonState::up ? "up" : "down"},
       {"id", e.id}});
}

// Every visible top-level window with the texts of its labels, as GTK holds them.
void collect_labels(GtkWidget* w, json& out) {
  // Depth-first, so the label texts come out in child order.
  if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k != nullptr; k = k->next) collect_labels(GTK_WIDGET(k->data), out);
    // gtk_container_get_children returns a new list that the caller frees; the widgets it points
    // to are not owned.
    g_list_free(kids);
  }
}

json windows() {
  json list = json::array();
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWindow* w = GTK_WINDOW(t->data);
    // Hidden windows and windows without a title are left out of the answer.
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_title(w) == nullptr) continue;
    json labels = json::array();
    collect_labels(GTK_WIDGET(w), labels);
    list.push_back({{"title", gtk_window_get_title(w)}, {"labels", labels}});
  }
  g_list_free(tops);
  return list;
}

void destroy_file_choosers() {
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    // Closes the file choosers opened by "folder" without any user action.
    if (GTK_IS_FILE_CHOOSER_DIALOG(t->data)) gtk_widget_destroy(GTK_WIDGET(t->data));
  }
  g_list_free(tops);
}

GdkPixbuf* square_icon() {
  // A 32x32 RGB image with alpha, filled with one opaque colour; the caller owns the returned
  // reference.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(p, 0x3366ccff);
  return p;
}

void on_folder(FolderChoice const& choice) {
  // The choice is a result holding an optional. An error gives an error event, an empty optional
  // (cancelled) gives value null, and otherwise the value is the chosen path.
  if (!choice) return say({{"event", "folder"}, {"error", choice.error().text}});
  say({{"event", "folder"}, {"value", *choice ? json(**choice) : json(nullptr)}});
}

void run_command(Probe& probe, json const& c) {
  // A missing "cmd" makes at() throw, which on_stdin turns into an error line.
  std::string const cmd = c.at("cmd");
  if (cmd == "tray") {
    TrayIconSpec spec{c.at("id"), c.at("tooltip"), menu_from(c.at("menu")), c.value("menu_on_left_click", false),
                      true, on_tray_event};
    // "icon": false creates the tray without any image.
    GdkPixbuf* icon = c.value("icon", true) ? square_icon() : nullptr;
    auto made = TrayIcon::create(std::move(spec), icon, [](std::string const& id) { say({{"event", "menu"}, {"item", id}}); });
    // The probe drops its own pixbuf reference only after create has been given the icon.
    if (icon != nullptr) g_object_unref(icon);
    if (made) probe.tray = std::move(*made);
    return say(made ? json{{"ok", true}} : json{{"error", made.error().text}});
  }
  if (cmd == "set_menu") return say(answer(probe.tray->set_menu(menu_from(c.at("menu")))));
  if (cmd == "set_tooltip") return say(answer(probe.tray->set_tooltip(c.at("text"))));
  if (cmd == "drop_tray") {
    probe.tray.reset();
    return say({{"ok", true}});
  }
  if (cmd == "message") {
    // Any kind other than "error" or "warning" falls back to info.
    auto const kind = c.value("kind", "info") == "error" ? MessageKind::error
                      : c.value("kind", "info") == "warning" ? MessageKind::warning : MessageKind::info;
    show_message_dialog(nullptr, MessageDialog{c.at("title"), c.at("text"), kind});
    return say({{"ok", true}});
  }
  if (cmd == "windows") return say({{"windows", windows()}});
  if (cmd == "folder") {
    // The answer is "ok" at once; the choice itself comes later as a "folder" event.
    choose_folder_dialog(nullptr, on_folder, c.value("title", ""));
    return say({{"ok", true}});
  }
  if (cmd == "destroy_dialogs") {
    destroy_file_choosers();
    return say({{"ok", true}});
  }
  if (cmd == "reveal") return say(answer(reveal_path(c.at("path").get<std::string>())));
  if (cmd == "open") return say(answer(open_url(c.at("url").get<std::string>())));
  if (cmd == "clipboard") return say(answer(write_clipboard_text(c.at("text"))));
  if (cmd == "quit") {
    probe.tray.reset();
    // The tray is dropped before the main loop is left.
    return gtk_main_quit();
  }
  say({{"error", "unknown command " + cmd}});
}

gboolean on_stdin(gint fd, GIOCondition, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  char buf[4096];
  ssize_t const n = ::read(fd, buf, sizeof buf);
  // Zero means the test closed the pipe and a negative value is an error; either way the probe
  // ends.
  if (n <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  probe.pending.append(buf, static_cast<std::size_t>(n));
  // Only complete lines are run, and a line split across reads waits in pending. For example,
  // reading {"cmd":"win and then dows"} plus a line feed runs one "windows" command after the
  // second read.
  for (auto nl = probe.pending.find('\n'); nl != std::string::npos; nl = probe.pending.find('\n')) {
    std::string const line = probe.pending.substr(0, nl);
    probe.pending.erase(0, nl + 1);
    try {
      run_command(probe, json::parse(line));
    } catch (std::exception const& e) {
      say({{"error", e.what()}});
    }
  }
  return G_SOURCE_CONTINUE;
}

int run(int argc, char** argv) {
  Probe probe;
  // argv[2] is the instance id, and argv[3] onward are the arguments handed to the guard.
  if (argc >= 4 && std::string(argv[1]) == "--guard") {
    std::vector<std::string> args(argv + 3, argv + argc);
    // The callback reports each later start's arguments and working folder as a "second" event.
    auto outcome = acquire_single_instance(argv[2], args, std::filesystem::current_path().string(), [](auto const& a, auto const& cwd) {
      say({{"event", "second"}, {"args", a}, {"cwd", cwd}});
    });
    if (!outcome) {
      say({{"guard", "error"}, {"error", outcome.error().text}});
      return 1;
    }
    // A success without a guard means a running instance took the handover, so this process ends.
    if (!outcome->guard) {
      say({{"guard", "handed_over"}});
      return 0;
    }
    probe.guard = std::move(outcome->guard);
    say({{"guard", "first"}});
    // The listener needs no display; a guard-only run turns a plain GLib loop.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Here standard input only keeps the process alive: its bytes are discarded, and end of input
    // or an error stops the loop.
    g_unix_fd_add(0, G_IO_IN, [](gint fd, GIOCondition, gpointer l) -> gboolean {
      char c[256];
      if (::read(fd, c, sizeof c) > 0) return G_SOURCE_CONTINUE;
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
  }
  // gtk_init_check returns false when there is no display instead of exiting, so the probe can
  // answer why it stopped.
  if (!gtk_init_check(nullptr, nullptr)) {
    say({{"error", "no display"}});
    return 1;
  }
  g_unix_fd_add(0, G_IO_IN, on_stdin, &probe);
  // "ready" is printed only after the stdin watch is in place, so any command sent after it is
  // handled.
  say({{"ready", true}});
  gtk_main();
  return 0;
}

}  // namespace
}  // namespace vt::desktop

int main(int argc, char** argv) { return vt::desktop::run(argc, argv); }
