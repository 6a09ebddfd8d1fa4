#pragma once
// Message and folder dialogs that never block the event loop. Loop thread only.
#include "desktop/app.hpp"

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace vt::desktop {

// Shows the dialog and returns at once; it closes itself when answered. `parent` may be null.
void show_message_dialog(GtkWindow* parent, MessageDialog dialog);

// The system's folder chooser, modal to `parent` but without a nested loop. `done` runs exactly
// once on the loop thread: the folder (UTF-8), none on cancel, "channel closed" when the dialog is
// destroyed without an answer (also when the loop ends first).
void choose_folder_dialog(GtkWindow* parent, std::function<void(FolderChoice)> done);

}  // namespace vt::desktop
