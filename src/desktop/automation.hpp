#pragma once
// The WebDriver hook of test builds: WebKitGTK's WebKitWebDriver starts the program with
// "--automation" and asks the web context for a view to drive; we hand it the window's own view,
// so tests drive the real page in the real window. Release builds compile none of it.
#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vt::desktop {

// True in builds that carry the hook.
bool automation_hook_built();

// Allows automation on `context`; each session's view is the one `view` answers then. No effect
// without the hook.
void allow_automation(WebKitWebContext* context, char const* product,
                      std::function<WebKitWebView*()> view);

}  // namespace vt::desktop
