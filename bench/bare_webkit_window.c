/* The least a WebKitGTK window can do: a 460x640 window, centred, drawn the way the program draws
 * its page (no compositing, no DMA-BUF renderer), showing one inline page (a line of text on the
 * blue of the program's logo). window_timing.py times its start beside the program's, as the floor that
 * WebKitGTK's processes leave on this machine. Built by the benchmark itself, never shipped. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

// One line of text, so that the start includes the font set-up that any page with text needs.
static const char kPage[] =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#3b5bfd}"
    "p{margin:0;padding-top:300px;text-align:center;color:#fff;font:14px sans-serif}</style>"
    "</head><body><p>Share a folder</p></body></html>";

static gboolean on_close(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window, (void)event, (void)data;
  gtk_main_quit();
  return FALSE;
}

int main(int argc, char** argv) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 640);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close), NULL);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
