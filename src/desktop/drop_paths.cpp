/*
 * Splits a text/uri-list into lines, trims each, skips blank and '#' lines, and turns each file
 * URI for this machine into a filesystem path through GLib's URI decoding. paths_from_uri_list
 * runs the loop and stops once max_paths paths have been collected.
 */
#include "desktop/drop_paths.hpp"

#include <glib.h>

#include <memory>
#include <optional>

namespace vt::desktop {

namespace {

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

std::optional<std::string> local_path(std::string_view uri) {
  if (uri.size() < 7 || g_ascii_strncasecmp(uri.data(), "file://", 7) != 0) return std::nullopt;
  std::string const text(uri);
  char* host = nullptr;
  // The unique_ptrs free both the decoded path and the host string GLib allocates, on every
  // return.
  std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(text.c_str(), &host, nullptr), &g_free);
  std::unique_ptr<char, decltype(&g_free)> host_owner(host, &g_free);
  // A file URI that names another machine is not a path here.
  if (!path || (host && g_ascii_strcasecmp(host, "localhost") != 0)) return std::nullopt;
  return std::string(path.get());
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list, std::size_t max_paths) {
  std::vector<std::string> paths;
  while (!uri_list.empty() && paths.size() < max_paths) {
    auto const nl = uri_list.find('\n');
    auto const line = trim_line(uri_list.substr(0, nl));
    // Moves past the newline, or empties the view when the last line has none, so the loop always
    // ends.
    uri_list.remove_prefix(nl == std::string_view::npos ? uri_list.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line)) paths.push_back(std::move(*p));
  }
  return paths;
}

}  // namespace vt::desktop
