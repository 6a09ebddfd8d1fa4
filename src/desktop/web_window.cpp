/*
 * Builds the window `main`: a toplevel GtkWindow holding one WebKitWebView on the shared web
 * context and content manager, with JavaScript on and GPU compositing off. The Window methods map
 * directly onto GTK calls and always report success. The file also sets one WebKit environment
 * variable and decodes PNG icons into a list of pixbufs.
 */
#include "desktop/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace vt::desktop {

WebWindow::WebWindow(WindowSpec const& spec, WebKitWebContext* context, WebKitUserContentManager* content,
                     bool automation)
    : label_(spec.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Gives this object a reference of its own to the window, which the destructor drops after
  // gtk_widget_destroy.
  g_object_ref_sink(window_);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  // Hints are set only when a minimum is given. A zero in one dimension, e.g. 400×0, leaves that
  // dimension unbounded.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // Made with g_object_new so that the context, content manager and automation flag are given at
  // construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", gboolean(automation), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // A small page of text and one SVG gains nothing from GPU compositing; without a GPU the
  // software compositor costs about 0.3 s of every start, 0.7 s of CPU and 100 MiB in the web
  // process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

WebWindow::~WebWindow() {
  // Destroying first removes the window and its view from the screen; the unref then releases the
  // reference taken in the constructor.
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

GtkWindow* WebWindow::gtk_window() const { return GTK_WINDOW(window_); }

Result<bool> WebWindow::is_visible() { return bool(gtk_widget_get_visible(window_)); }

Result<void> WebWindow::show() {
  gtk_widget_show(window_);
  return {};
}

Result<void> WebWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Result<void> WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> WebWindow::set_focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

// The last argument, 0, keeps a value the user already set.
void prepare_web_engine_environment() { setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0); }

GList* decode_icons(std::span<IconImage const> icons) {
  GList* list = nullptr;
  for (auto const& icon : icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool const wrote = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(icon.png.data()),
                                               icon.png.size(), nullptr);
    // An image counts only if both the write and the close succeed.
    bool const ok = gdk_pixbuf_loader_close(loader, nullptr) && wrote;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The pixbuf belongs to the loader, so a reference is taken before the loader is released. The
    // comparator sorts by falling width, e.g. widths 16, 64, 32 become 64, 32, 16.
    if (pixbuf) list = g_list_insert_sorted(list, g_object_ref(pixbuf), [](gconstpointer a, gconstpointer b) {
      return gdk_pixbuf_get_width(GDK_PIXBUF(b)) - gdk_pixbuf_get_width(GDK_PIXBUF(a));
    });
    g_object_unref(loader);
  }
  return list;
}

}  // namespace vt::desktop
