#pragma once
// Our own URI scheme, which serves the embedded front-end files to the window, and the guard that
// keeps the window on it. Loop thread only.
#include "desktop/builder.hpp"

#include <span>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vt::desktop {

inline constexpr char kPageScheme[] = "vantorel";

// The address the window loads for the asset `page` ("/index.html").
std::string page_address(std::string_view page);

// True for addresses on our scheme (scheme compared without case).
bool is_page_address(std::string_view uri);

// Serves `assets` (which must outlive the context) under the scheme, each expanded per request
// with its MIME type; unknown paths get 404. The scheme is secure and CORS-enabled so that module
// scripts and fetches of the page's own files work.
void register_page_scheme(WebKitWebContext* context, std::span<Asset const> assets, std::string page);

// Refuses every navigation away from our scheme (top frame and inner frames alike) and every
// request for a new window; opens nothing itself.
void guard_navigation(WebKitWebView* view);

}  // namespace vt::desktop
