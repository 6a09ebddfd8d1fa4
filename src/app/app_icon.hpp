#pragma once
// The program's icon as built into it: PNG files (RGBA) rendered from icons/vantorel.svg when the
// program is built. The window and the tray pick the size they need.
//
// Thread-safety: constant data; callable from any thread.
#include <span>
#include <string_view>

namespace vt::app {

struct AppIconImage {
  int size = 0;          // pixels per side
  std::string_view png;  // the whole PNG file
};

// 16, 24, 32, 48, 64 and 256 pixels square, smallest first.
std::span<AppIconImage const> app_icon_images();

}  // namespace vt::app
