#pragma once
// A modal error notice for the owner, shown by a separate process so that it works from a thread
// that is failing: our own small dialog program, vantorel-crash-notice, installed beside the
// program.
#include <string>

namespace vt::platform {

// Shows the notice and waits until the owner closes it. Skipped (returns at once) without a
// graphical session (neither DISPLAY nor WAYLAND_DISPLAY set) or when the dialog program is
// neither beside the running program nor on PATH. The texts are shown literally, never as markup.
// Never fails.
void show_error_notice(std::string const& title, std::string const& text) noexcept;

}  // namespace vt::platform
