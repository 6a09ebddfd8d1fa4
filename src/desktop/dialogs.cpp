#include "desktop/dialogs.hpp"

#include "platform/task_end.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

namespace vt::desktop {

namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

// The chooser's pending answer. It lives as long as the dialog widget and answers exactly once:
// the response answers first; a destroy that comes without one answers "channel closed".
struct FolderRequest {
  std::function<void(FolderChoice)> done;

  void answer(FolderChoice choice) {
    if (!done) return;
    auto callback = std::exchange(done, nullptr);
    guarded_call("folder dialog answer", [&] { callback(std::move(choice)); });
  }
  ~FolderRequest() { answer(fail("channel closed")); }
};

// A chosen folder as UTF-8; a file name that is not valid UTF-8 keeps U+FFFD in place of the
// bad bytes, as the rest of the program shows such names.
std::optional<std::string> chosen_folder(GtkFileChooser* chooser) {
  char* name = gtk_file_chooser_get_filename(chooser);
  if (name == nullptr) return std::nullopt;
  char* valid = g_utf8_make_valid(name, -1);
  std::string folder(valid);
  g_free(valid);
  g_free(name);
  return folder;
}

void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<FolderRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    request->answer(FolderChoice(chosen_folder(GTK_FILE_CHOOSER(dialog))));
  } else {
    request->answer(FolderChoice(std::optional<std::string>()));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void delete_request(gpointer data, GClosure*) { delete static_cast<FolderRequest*>(data); }

}  // namespace

void show_message_dialog(GtkWindow* parent, MessageDialog dialog) {
  // "%s" keeps the text away from printf and the dialog never reads markup unless told to.
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                                             GTK_BUTTONS_OK, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  g_signal_connect(widget, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(widget));
}

void choose_folder_dialog(GtkWindow* parent, std::function<void(FolderChoice)> done, std::string const& title) {
  // Button labels from GTK's own catalogue, so they follow the desktop's language.
  GtkWidget* widget = gtk_file_chooser_dialog_new(
      title.empty() ? nullptr : title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT,
      nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(widget), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
  // Modal to the window without a nested loop: the answer comes through the response signal.
  if (parent != nullptr) gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  auto* request = new FolderRequest{std::move(done)};
  // The request goes with the widget: destroying the dialog unanswered answers "channel closed".
  g_signal_connect_data(widget, "response", G_CALLBACK(on_folder_response), request, delete_request,
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace vt::desktop
