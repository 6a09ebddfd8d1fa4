// Files dragged onto the window. GTK sends drag-leave just before drag-drop, so a leave is held
// back until the loop's next turn and dropped when a drop follows it.
#include "desktop/drop_paths.hpp"
#include "desktop/page_events.hpp"
#include "platform/task_end.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vt::desktop {

namespace {

// One state per window, shared by the four drag handlers and freed with the window.
struct DropState {
  EmitEvent emit;
  bool asked = false;     // data requested for this drag
  bool entered = false;   // drag-enter sent
  bool dropping = false;  // the data asked for belongs to a drop
  // The id of the idle source that will report a leave; 0 when none is waiting.
  guint pending_leave = 0;
  int x = 0, y = 0;  // the pointer at the last motion or drop
};

std::string compact(nlohmann::json const& value) {
  // The replace handler swaps invalid UTF-8 in paths for a replacement character instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json position(int x, int y) { return {{"x", x}, {"y", y}}; }

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void reset(DropState* s) {
  s->asked = s->entered = s->dropping = false;
}

void cancel_leave(DropState* s) {
  if (s->pending_leave) g_source_remove(s->pending_leave);
  s->pending_leave = 0;
}

// The first motion of a drag asks for the data, and drag-enter is emitted only when it arrives.
// Later motions send drag-over only after enter. Every motion is answered with copy.
gboolean on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  cancel_leave(s);
  s->x = x;
  s->y = y;
  if (!s->asked) {
    s->asked = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (s->entered) {
    guarded_call("drag-over event", [&] { s->emit("window://drag-over", compact({{"position", position(x, y)}})); });
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // The leave is reported on the loop's next idle turn, so a drag-drop in the same turn cancels it
  // through cancel_leave. The reset lets the next drag ask for its data again.
  cancel_leave(s);
  s->pending_leave = g_idle_add(
      [](gpointer d) -> gboolean {
        auto* st = static_cast<DropState*>(d);
        st->pending_leave = 0;
        if (st->entered) guarded_call("drag-leave event", [st] { st->emit("window://drag-leave", "null"); });
        reset(st);
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  cancel_leave(s);
  s->x = x;
  s->y = y;
  // The data is asked for again; the flag makes take_data report a drop and finish the drag
  // instead of an enter.
  s->dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

// GTK gives no pointer position with the data, so the one of the motion or drop that asked is used.
void take_data(DropState* s, GdkDragContext* context, GtkSelectionData* selection, guint time) {
  int length = 0;
  auto const* bytes = reinterpret_cast<char const*>(gtk_selection_data_get_data_with_length(selection, &length));
  // Missing or empty data gives an empty path list, not an error.
  auto const paths = bytes && length > 0 ? paths_from_uri_list(std::string_view(bytes, std::size_t(length)))
                                         : std::vector<std::string>{};
  if (s->dropping) {
    s->emit("window://drag-drop", compact({{"paths", paths}, {"position", position(s->x, s->y)}}));
    // Reports success; FALSE means the source is not asked to delete its data.
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset(s);
    return;
  }
  s->entered = true;
  s->emit("window://drag-enter", compact({{"paths", paths}, {"position", position(s->x, s->y)}}));
}

void on_data(GtkWidget*, GdkDragContext* context, int, int, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* s = static_cast<DropState*>(data);
  guarded_call("dropped files", [&] { take_data(s, context, selection, time); });
}

}  // namespace

void take_file_drops(GtkWidget* window, GtkWidget* view, EmitEvent emit) {
  // The view's own drop target is removed so drags reach the window. Zero defaults leave motion,
  // drop and data entirely to the handlers below. The destroy function removes a waiting leave
  // before freeing the state, so the idle callback never runs on freed memory.
  gtk_drag_dest_unset(view);
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
  auto* state = new DropState{std::move(emit)};
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), state);
  g_object_set_data_full(G_OBJECT(window), "vt-drop-state", state, [](gpointer p) {
    auto* s = static_cast<DropState*>(p);
    cancel_leave(s);
    delete s;
  });
}

}  // namespace vt::desktop
