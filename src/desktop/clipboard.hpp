#pragma once
// Writes text to the desktop's clipboard (and the primary selection is left alone). The text stays
// available after the call while the program runs. Loop thread only.
#include "core/result.hpp"

#include <string>

namespace vt::desktop {

Result<void> write_clipboard_text(std::string const& text);

}  // namespace vt::desktop
