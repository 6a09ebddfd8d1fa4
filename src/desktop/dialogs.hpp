#pragma once
// Message and folder dialogs that never block the event loop. Loop thread only.
#include "desktop/app.hpp"

#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace vt::desktop {

// Shows the dialog and returns at once; it closes itself when answered. `parent` may be null.
void show_message_dialog(GtkWindow* parent, MessageDialog dialog);

// The system's folder chooser, modal to `parent` but without a nested loop. `done` runs exactly
// once on the loop thread: the folder (UTF-8), none on cancel, "channel closed" when the dialog is
// destroyed without an answer (so the owner of the loop destroys its top-level windows when the loop
// ends). An empty `title` leaves GTK's own.
void choose_folder_dialog(GtkWindow* parent, std::function<void(FolderChoice)> done, std::string const& title = {});

}  // namespace vt::desktop
