/*
 * Looks up the handler for one of four reserved paths in a fixed table, scanned in order.
 */
#include "server/reserved_routes.hpp"

#include "server/thumb_route.hpp"
#include "server/upload_chunk_route.hpp"
#include "server/upload_route.hpp"
#include "server/zip_route.hpp"

#include <array>
#include <utility>

namespace vt::server {

namespace {

constexpr std::array<std::pair<std::string_view, RouteHandler>, 4> kRoutes = {{
    {"/__zip", &handle_zip_request},
    {"/__thumb", &handle_thumb_request},
    {"/__upload", &handle_upload_request},
    {"/__upload-chunk", &handle_upload_chunk_request},
}};

}  // namespace

std::optional<RouteHandler> find_reserved_route(std::string_view decoded_path) {
  // Exact byte comparison, so "/__zip/" or "/__ZIP" finds no handler.
  for (auto const& [path, handler] : kRoutes)
    if (path == decoded_path) return handler;
  return std::nullopt;
}

}  // namespace vt::server
