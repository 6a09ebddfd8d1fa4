/*
 * Holds the WebDriver hook only when VT_WEBDRIVER_HOOK is defined; otherwise automation_hook_built
 * answers false and allow_automation does nothing. With the hook, allow_automation leaves a Hook
 * on the context's signal, and each started session gets the product name and its view from it.
 */
#include "desktop/automation.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace vt::desktop {

#ifdef VT_WEBDRIVER_HOOK

namespace {

struct Hook {
  std::function<WebKitWebView*()> view;
  std::string product;
};

WebKitWebView* session_view(WebKitAutomationSession*, gpointer data) { return static_cast<Hook*>(data)->view(); }

void started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* hook = static_cast<Hook*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, hook->product.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(session_view), hook);
}

}  // namespace

bool automation_hook_built() { return true; }

void allow_automation(WebKitWebContext* context, char const* product,
                      std::function<WebKitWebView*()> view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The Hook belongs to the signal connection: its destroy notify deletes it when the handler is
  // disconnected, and every session of this context shares it.
  auto* hook = new Hook{std::move(view), product};
  g_signal_connect_data(context, "automation-started", G_CALLBACK(started), hook,
                        [](gpointer p, GClosure*) { delete static_cast<Hook*>(p); }, GConnectFlags(0));
}

#else

bool automation_hook_built() { return false; }

void allow_automation(WebKitWebContext*, char const*, std::function<WebKitWebView*()>) {}

#endif

}  // namespace vt::desktop
