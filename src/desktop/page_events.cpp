/*
 * Sends one event to the page by running a fixed script body that receives the name and payload as
 * arguments, after checking that the view shows our scheme and that both texts are valid UTF-8.
 * The completion callback only releases the result and reports errors other than cancellation on
 * standard error.
 */
#include "desktop/page_events.hpp"

#include "desktop/page_scheme.hpp"
#include "desktop/page_script.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace vt::desktop {

namespace {

void delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // The script's return value is not used; it is only released.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) {
    // A page that is still loading has no listeners yet; nothing to report for it.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::fprintf(stderr, "event not delivered: %s\n", error->message);
    g_error_free(error);
  }
}

}  // namespace

void deliver_event(WebKitWebView* view, std::string const& name, std::string const& payload_json) {
  char const* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_page_address(uri)) return;
  // GVariant strings must be UTF-8; callers give us compact JSON, which is.
  if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), gssize(payload_json.size()), nullptr))
    return;
  // The dictionary keys become the names the body uses, event and payload, so neither text is ever
  // spliced into script source.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // No cancellable and no frame or world are passed; delivered runs when the script finishes or
  // fails.
  webkit_web_view_call_async_javascript_function(view, kDeliverEventBody.data(), gssize(kDeliverEventBody.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, delivered,
                                                 nullptr);
}

}  // namespace vt::desktop
