#include "platform/special_dirs.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> account_home() {
  long const hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  return account_home();
}

std::optional<fs::path> user_special_dir(UserDir dir) {
  GUserDirectory const which = dir == UserDir::downloads ? G_USER_DIRECTORY_DOWNLOAD : G_USER_DIRECTORY_PICTURES;
  // GLib owns the string and keeps it for the life of the process.
  if (char const* const path = g_get_user_special_dir(which)) return fs::path(path);
  // GLib knows a folder only from user-dirs.dirs; without that file the XDG defaults still hold.
  auto const home = home_dir();
  if (!home) return std::nullopt;
  fs::path fallback = *home / (dir == UserDir::downloads ? "Downloads" : "Pictures");
  std::error_code ec;
  if (!fs::is_directory(fallback, ec)) return std::nullopt;
  return fallback;
}

}  // namespace vt::platform
