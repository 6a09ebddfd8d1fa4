/*
 * Derives the per-user data folder from the environment and creates it on demand.
 */
#include "desktop/data_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace vt::desktop {

namespace fs = std::filesystem;

std::optional<fs::path> data_dir_for(std::string_view identifier, char const* xdg_data_home, char const* home) {
  if (identifier.empty()) return std::nullopt;
  // The XDG base-directory rules ignore relative values.
  if (xdg_data_home && xdg_data_home[0] == '/') return fs::path(xdg_data_home) / identifier;
  if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / identifier;
  return std::nullopt;
}

std::optional<fs::path> ensure_data_dir(std::string_view identifier) {
  auto dir = data_dir_for(identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!dir) return std::nullopt;
  std::error_code ec;
  // An existing folder is returned as it is; its permissions are left alone.
  if (fs::is_directory(*dir, ec)) return dir;
  fs::create_directories(dir->parent_path(), ec);
  // A failed create is still success when the folder exists by then, as when another process made
  // it first; permission errors afterwards are ignored.
  if (!fs::create_directory(*dir, ec) && !fs::is_directory(*dir, ec)) return std::nullopt;
  fs::permissions(*dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir;
}

}  // namespace vt::desktop
