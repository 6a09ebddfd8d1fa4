// GtkStatusIcon is deprecated in GTK 3, but it is the one GTK way to an XEmbed tray icon, which
// is what the X11 tray hosts embed; the deprecation warnings are silenced for this file only.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "desktop/tray_icon.hpp"

#include "platform/task_end.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace vt::desktop {

namespace {

constexpr char kItemIdKey[] = "vt-menu-item-id";

std::optional<MouseButton> mouse_button(guint button) {
  switch (button) {
    case 1: return MouseButton::left;
    case 2: return MouseButton::middle;
    case 3: return MouseButton::right;
    default: return std::nullopt;
  }
}

// Tray hosts sort and remember icons by their WM_CLASS name: the program's name with the icon's
// id. gtk_status_icon_set_name would set it by unrealizing and showing again the icon's plug
// window, which under an XEmbed tray host logs a Gdk-CRITICAL (gdk_window_thaw_toplevel_updates)
// on every start. The plug is realized inside gtk_status_icon_new and takes its WM_CLASS name from
// the program's name then, so the icon is made while the program's name is the icon's.
GtkStatusIcon* new_named_status_icon(std::string const& id) {
  std::string const program = g_get_prgname() != nullptr ? g_get_prgname() : "";
  g_set_prgname((program.empty() ? id : program + "-" + id).c_str());
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (!program.empty()) g_set_prgname(program.c_str());
  return icon;
}

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(TrayIconSpec spec, GdkPixbuf* image, std::function<void(std::string const&)> on_menu_item)
      : spec_(std::move(spec)), on_menu_item_(std::move(on_menu_item)), icon_(new_named_status_icon(spec_.id)) {
    if (image != nullptr) gtk_status_icon_set_from_pixbuf(icon_, image);
    set_texts(spec_.tooltip);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    replace_menu(spec_.menu);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~GtkTrayIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    drop_menu();
  }

  GtkTrayIcon(GtkTrayIcon const&) = delete;
  GtkTrayIcon& operator=(GtkTrayIcon const&) = delete;

  std::string const& id() const override { return spec_.id; }

  Result<void> set_menu(std::vector<MenuItem> menu) override {
    // A new menu can come at any moment (a language change, say, which the page also reports
    // once at start-up); a menu open then must not vanish under the user's pointer, so it gives
    // way at its next opening.
    if (gtk_widget_get_visible(GTK_WIDGET(menu_))) {
      waiting_menu_ = std::move(menu);
      return {};
    }
    waiting_menu_.reset();
    replace_menu(menu);
    return {};
  }

  Result<void> set_tooltip(std::string const& text) override {
    set_texts(text);
    return {};
  }

 private:
  // The icon's title is what screen readers announce for it (and the title of its window in the
  // tray host): it says the same as the tooltip, so it never tells of a state that has passed.
  void set_texts(std::string const& tooltip) {
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    gtk_status_icon_set_title(icon_, tooltip.c_str());
  }

  void replace_menu(std::vector<MenuItem> const& items) {
    drop_menu();
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (auto const& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), make_item(item));
    gtk_widget_show_all(GTK_WIDGET(menu_));
  }

  GtkWidget* make_item(MenuItem const& item) {
    if (item.separator) return gtk_separator_menu_item_new();
    // A plain label: no mnemonic, so "_" in a translated text stays visible.
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
    return widget;
  }

  void drop_menu() {
    if (menu_ == nullptr) return;
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
    menu_ = nullptr;
  }

  void emit(TrayEvent::Kind kind, MouseButton button, ButtonState state) {
    if (!spec_.on_event) return;
    TrayEvent event{kind, button, state, spec_.id};
    guarded_call("tray icon handler", [&] { spec_.on_event(event); });
  }

  void pop_menu(GdkEvent const* trigger) {
    if (waiting_menu_) {
      replace_menu(*waiting_menu_);
      waiting_menu_.reset();
    }
    gtk_menu_popup_at_pointer(menu_, trigger);
  }

  // Press and release are reported as they come; GDK's 2BUTTON_PRESS after the second press is
  // the double click. Returning TRUE keeps GTK's own activate/popup-menu from following a press.
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    auto const button = mouse_button(event->button);
    if (!button) return FALSE;
    if (event->type == GDK_2BUTTON_PRESS) {
      self->emit(TrayEvent::Kind::double_click, *button, ButtonState::down);
      return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    self->emit(TrayEvent::Kind::click, *button, ButtonState::down);
    if (*button == MouseButton::right || (*button == MouseButton::left && self->spec_.menu_on_left_click)) {
      self->pop_menu(reinterpret_cast<GdkEvent const*>(event));
    }
    return TRUE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    if (auto const button = mouse_button(event->button)) self->emit(TrayEvent::Kind::click, *button, ButtonState::up);
    return TRUE;
  }

  // Reached only from the keyboard (the presses above are taken): a complete left click.
  static void on_activate(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    self->emit(TrayEvent::Kind::click, MouseButton::left, ButtonState::up);
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    self->pop_menu(nullptr);
  }

  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id == nullptr || !self->on_menu_item_) return;
    std::string const chosen(id);
    guarded_call("tray menu handler", [&] { self->on_menu_item_(chosen); });
  }

  TrayIconSpec spec_;
  std::function<void(std::string const&)> on_menu_item_;
  GtkStatusIcon* icon_;
  // Shown only while it is open (GtkMenu's show_all shows the items, not the menu).
  GtkMenu* menu_ = nullptr;
  std::optional<std::vector<MenuItem>> waiting_menu_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconSpec spec, GdkPixbuf* icon,
                                                   std::function<void(std::string const&)> on_menu_item) {
  if (gdk_display_get_default() == nullptr) return fail("no display for the tray icon");
  return std::unique_ptr<TrayIcon>(std::make_unique<GtkTrayIcon>(std::move(spec), icon, std::move(on_menu_item)));
}

}  // namespace vt::desktop
