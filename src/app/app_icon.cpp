/*
 * Pairs each embedded icon PNG, defined in other translation units, with its pixel size in one
 * table, smallest first.
 */
#include "app/app_icon.hpp"

#include <array>

namespace vt::embedded {
extern const std::string_view app_icon_png_16;
extern const std::string_view app_icon_png_24;
extern const std::string_view app_icon_png_32;
extern const std::string_view app_icon_png_48;
extern const std::string_view app_icon_png_64;
extern const std::string_view app_icon_png_256;
}  // namespace vt::embedded

namespace vt::app {

std::span<AppIconImage const> app_icon_images() {
  // Built at the first call: the embedded views are constants of other translation units.
  static std::array<AppIconImage, 6> const images{{{16, embedded::app_icon_png_16},
                                                   {24, embedded::app_icon_png_24},
                                                   {32, embedded::app_icon_png_32},
                                                   {48, embedded::app_icon_png_48},
                                                   {64, embedded::app_icon_png_64},
                                                   {256, embedded::app_icon_png_256}}};
  // The span points into the function-local static, so it stays valid for the rest of the process;
  // callers may keep it, as icon_images in the app context does.
  return images;
}

}  // namespace vt::app
