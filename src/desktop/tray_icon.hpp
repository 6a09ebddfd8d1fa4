#pragma once
// The tray icon over GtkStatusIcon (an XEmbed icon in the tray host): tooltip, left-click events,
// a right-click menu built from plain items. Loop thread only.
#include "desktop/app.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace vt::desktop {

class TrayIcon {
 public:
  // `icon` may be null (an icon without image); the icon keeps its own reference.
  // `on_menu_item` gets the chosen item's id.
  static Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec, GdkPixbuf* icon,
                                                  std::function<void(std::string const&)> on_menu_item);
  virtual ~TrayIcon() = default;
  virtual std::string const& id() const = 0;
  // Replaces the whole menu; the old one is dropped. A menu open on screen stays as it is until
  // it closes (dropping it would close it under the user's pointer); the next one opened is new.
  virtual Result<void> set_menu(std::vector<MenuItem> menu) = 0;
  virtual Result<void> set_tooltip(std::string const& text) = 0;
};

}  // namespace vt::desktop
