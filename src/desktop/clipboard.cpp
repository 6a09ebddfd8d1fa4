#include "desktop/clipboard.hpp"

#include <gtk/gtk.h>

namespace vt::desktop {

Result<void> write_clipboard_text(std::string const& text) {
  if (gdk_display_get_default() == nullptr) return fail("no display for the clipboard");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("no clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, when one runs, so it outlives this program.
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace vt::desktop
