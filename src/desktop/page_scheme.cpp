/*
 * Registers a custom URI scheme that answers each request with an embedded asset, expanded from
 * brotli per request, or with an empty 404 or 500 response, and marks the scheme secure and
 * CORS-enabled. A policy handler lets navigation go only to addresses on that scheme, ignores any
 * other decision apart from responses, and leaves responses to WebKit's default. The asset span
 * and page name sit in a heap SchemeData that WebKit deletes through the destroy callback given at
 * registration.
 */
#include "desktop/page_scheme.hpp"

#include "desktop/asset_table.hpp"
#include "platform/task_end.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vt::desktop {

namespace {

// Owned by the web context after registration; `assets` only views the caller's table.
struct SchemeData {
  std::span<Asset const> assets;
  std::string page;
};

void answer_status(WebKitURISchemeRequest* request, int status, char const* reason) {
  // A response needs a stream even without a body, so an empty memory stream of length 0 is used.
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void serve_asset(WebKitURISchemeRequest* request, SchemeData const* data) {
  char const* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as the empty path; the page name is passed along to
  // find_asset.
  Asset const* asset = find_asset(data->assets, path ? path : "", data->page);
  if (!asset) return answer_status(request, 404, "Not Found");
  auto body = expand_brotli(asset->brotli);
  if (!body) {
    std::fprintf(stderr, "front-end file %s: %s\n", std::string(asset->path).c_str(), body.error().text.c_str());
    return answer_status(request, 500, "Internal Server Error");
  }
  // The expanded body moves to the heap and the GBytes frees it, so it lives as long as WebKit
  // reads the stream, after this function has returned.
  auto* kept = new std::string(std::move(*body));
  auto const size = gint64(kept->size());
  GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  std::string const mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only our own references are dropped here; the stream and response stay alive through the
  // references the response and request took.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  // Runs inside guarded_call with a label naming the request kind, since this is a C callback from
  // WebKit.
  guarded_call("page file request", [&] { serve_asset(request, static_cast<SchemeData const*>(user_data)); });
}

// WebKitGTK asks the same question for the top frame and for frames inside the page without saying
// which is which, so every frame stays on our scheme: the page embeds nothing from elsewhere.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show what we serve
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only navigations whose target is on our scheme are used. Every other case, a new-window
    // request among them, reaches the ignore below.
    if (uri && is_page_address(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

std::string page_address(std::string_view page) {
  return std::string(kPageScheme) + "://localhost" + std::string(page);
}

bool is_page_address(std::string_view uri) {
  std::string_view const scheme = kPageScheme;
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
}

void register_page_scheme(WebKitWebContext* context, std::span<Asset const> assets, std::string page) {
  auto* data = new SchemeData{assets, std::move(page)};
  // WebKit calls the destroy lambda when the context drops the scheme, which frees the SchemeData
  // made above.
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

// No user data is passed, since the decision depends only on the target address.
void guard_navigation(WebKitWebView* view) { g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr); }

}  // namespace vt::desktop
