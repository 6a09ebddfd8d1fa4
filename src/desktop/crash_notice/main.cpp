// vantorel-crash-notice TITLE TEXT: shows one error dialog and waits until the owner closes it.
// The crash report starts it as a fresh process, since the failing process may hold GTK (or any
// lock) in whatever state the failure left it.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vantorel-crash-notice TITLE TEXT\n", stderr);
    return 2;
  }
  // GTK gets no arguments: the texts must never be read as its options.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // "%s" keeps the text away from printf; the dialog reads no markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", argv[2]);
  gtk_window_set_title(GTK_WINDOW(dialog), argv[1]);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 0;
}
