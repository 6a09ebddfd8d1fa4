#include "platform/special_dirs.hpp"

#include <glib.h>

namespace vt::platform {

std::optional<std::filesystem::path> user_special_dir(UserDir dir) {
  GUserDirectory const which = dir == UserDir::downloads ? G_USER_DIRECTORY_DOWNLOAD : G_USER_DIRECTORY_PICTURES;
  // GLib owns the string and keeps it for the life of the process.
  char const* const path = g_get_user_special_dir(which);
  if (path == nullptr) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace vt::platform
