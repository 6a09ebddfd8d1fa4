#include "server/files/reserved_routes.hpp"

#include "server/connection/query.hpp"
#include "server/thumb/thumb_route.hpp"
#include "server/upload/upload_chunk_route.hpp"
#include "server/upload/upload_common.hpp"
#include "server/upload/upload_route.hpp"
#include "server/zip/zip_build.hpp"
#include "server/zip/zip_route.hpp"

#include <array>

namespace vt::server {

namespace {

struct Route {
  std::string_view path;
  RouteHandler handler;
  Holding holding;
};

// An archive while it is built: the folder, the open levels of its walk, the archive and its
// folder, and for each deflating thread a folder, a file and a spill file; then only the archive.
Holding archive_holding() { return {Holding::Kind::bulk, 4 + 3 * std::size_t{default_deflate_threads()}}; }

// Built once, on first use: an archive's holding asks how many threads deflate.
std::array<Route, 4> const& routes() {
  static std::array<Route, 4> const table{{
      {"/__zip", &handle_zip_request, archive_holding()},
      {"/__thumb", &handle_thumb_request, {Holding::Kind::read, 1}},  // the picture's file while it is decoded
      {"/__upload", &handle_upload_request, {Holding::Kind::bulk, kUploadFilesHeld}},
      {"/__upload-chunk", &handle_upload_chunk_request, {Holding::Kind::bulk, kUploadFilesHeld}},
  }};
  return table;
}

Route const* find_route(std::string_view decoded_path) {
  for (Route const& route : routes())
    if (route.path == decoded_path) return &route;
  return nullptr;
}

}  // namespace

std::optional<RouteHandler> find_reserved_route(std::string_view decoded_path) {
  if (Route const* route = find_route(decoded_path)) return route->handler;
  return std::nullopt;
}

Holding route_holding(std::string_view target) {
  std::string_view const raw = split_target(target).path;
  // Every reserved route begins with "/__", or its escaped form.
  if (!raw.starts_with("/_") && !raw.starts_with("/%5")) return {};
  Route const* route = find_route(percent_decode_lossy(raw));
  return route ? route->holding : Holding{};
}

}  // namespace vt::server
