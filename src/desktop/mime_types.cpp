/*
 * Maps a path's last extension, lowercased first, to a MIME type through a fixed table.
 */
#include "desktop/mime_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vt::desktop {

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"html", "text/html"},         {"htm", "text/html"},
      {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},        {"ico", "image/x-icon"},
      {"woff", "font/woff"},         {"woff2", "font/woff2"},
      {"txt", "text/plain"},         {"wasm", "application/wasm"},
  }};
  auto const slash = path.find_last_of('/');
  auto const dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name, so "a.d/readme" has no extension and
  // gets octet-stream.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // For example, "app/Main.JS" gives ext "js" and so "text/javascript"; "x.tar.gz" looks only at
  // "gz", which is not listed.
  for (auto const& [e, mime] : kTypes)
    if (e == ext) return mime;
  return "application/octet-stream";
}

}  // namespace vt::desktop
