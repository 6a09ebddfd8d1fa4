#include "desktop/opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <system_error>

namespace vt::desktop {

namespace {

// How long the file manager may take to take the request before we fall back to xdg-open. The
// call is made on the caller's thread (usually the event loop), so it must stay short.
constexpr int kFileManagerTimeoutMs = 2000;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GCharFree {
  void operator()(char* s) const { g_free(s); }
};
using GCharPtr = std::unique_ptr<char, GCharFree>;

std::string error_text(GError* e) { return e != nullptr ? e->message : "unknown error"; }

bool is_scheme_char(char c) {
  return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
}

Result<std::string> file_uri(std::filesystem::path const& path) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  ErrorPtr err(raw);
  if (!uri) return fail(error_text(err.get()));
  return std::string(uri.get());
}

// ShowItems selects the file in its folder; ShowFolders opens the folder itself.
Result<void> ask_file_manager(std::string const& method, std::string const& uri) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (bus == nullptr) return fail(error_text(err.get()));
  std::array<char const*, 2> uris{uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      method.c_str(), g_variant_new("(^ass)", uris.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kFileManagerTimeoutMs, nullptr, &raw);
  err.reset(raw);
  g_object_unref(bus);
  if (reply == nullptr) return fail(error_text(err.get()));
  g_variant_unref(reply);
  return {};
}

// xdg-open from an argument vector; GLib's intermediate child reaps it, nobody waits for it.
Result<void> xdg_open(std::string const& target) {
  std::array<char*, 3> argv{const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  GError* raw = nullptr;
  gboolean const ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, &raw);
  ErrorPtr err(raw);
  if (!ok) return fail(error_text(err.get()));
  return {};
}

}  // namespace

bool url_scheme_allowed(std::string_view url) {
  auto const colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(url[0])) return false;
  std::string_view const scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return false;
  static constexpr std::array<std::string_view, 4> allowed{"http", "https", "mailto", "tel"};
  return std::any_of(allowed.begin(), allowed.end(), [&](std::string_view a) {
    return a.size() == scheme.size() && g_ascii_strncasecmp(a.data(), scheme.data(), a.size()) == 0;
  });
}

Result<void> open_url(std::string_view url) {
  if (!url_scheme_allowed(url)) {
    return fail("not allowed to open `" + std::string(url) + "`: only http, https, mailto and tel links are opened");
  }
  // Schemes are case-insensitive, but the desktop's handlers are registered in lower case.
  std::string uri(url);
  auto const colon = uri.find(':');
  for (std::size_t i = 0; i < colon; ++i) uri[i] = g_ascii_tolower(uri[i]);
  GError* raw = nullptr;
  gboolean const ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr err(raw);
  if (!ok) return fail(error_text(err.get()));
  return {};
}

Result<void> reveal_path(std::filesystem::path const& path) {
  std::error_code ec;
  std::filesystem::path const absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  bool const is_dir = std::filesystem::is_directory(absolute, ec);
  auto uri = file_uri(absolute);
  if (!uri) return uri.error();
  if (ask_file_manager(is_dir ? "ShowFolders" : "ShowItems", *uri)) return {};
  // No file manager on the bus: open the folder (a file's own folder) with the desktop's default.
  auto folder_uri = is_dir ? uri : file_uri(absolute.parent_path());
  if (!folder_uri) return folder_uri.error();
  return xdg_open(*folder_uri);
}

}  // namespace vt::desktop
