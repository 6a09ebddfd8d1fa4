#pragma once
// The application's fixed description for the desktop layer: who it is, its one window, its icon,
// what the page may call of the layer's own facilities, and the embedded page.
//
// Thread-safety: callable from any thread; the answer refers only to constant data.
#include "desktop/builder.hpp"

#include <span>
#include <string>

namespace vt::app {

// The page's grant: events, opening URLs and revealing files, the clipboard, showing, hiding and
// closing the window, and the three dialogs. Nothing that resizes the window or ends the program.
desktop::Grant page_grant();

// Everything but the assets, which the caller supplies (the program's embedded page, or a test's).
desktop::AppConfig app_config(std::span<desktop::Asset const> assets);

// The program's configuration with its embedded page (kept apart from the rest: only the program
// itself links the generated page table).
desktop::AppConfig build_app_context();

// The log's start line: "start v{version} · linux · {architecture built for}".
std::string start_line();

}  // namespace vt::app
