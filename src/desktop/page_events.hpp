#pragma once
// Events to the page and files dropped on the window. Loop thread only.
#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vt::desktop {

// Hands one event to the page's listeners; the name and the payload's JSON text travel as
// arguments of a fixed function body. Nothing is sent to a page that is not ours.
void deliver_event(WebKitWebView* view, std::string const& name, std::string const& payload_json);

using EmitEvent = std::function<void(std::string_view name, std::string payload_json)>;

// Makes the window, not the page, the target of file drags: entering, moving over, dropping and
// leaving become the events window://drag-enter, -over, -drop and -leave. The view never sees the
// drop, so it cannot navigate to a dropped file.
void take_file_drops(GtkWidget* window, GtkWidget* view, EmitEvent emit);

}  // namespace vt::desktop
