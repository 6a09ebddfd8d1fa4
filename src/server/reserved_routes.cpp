#include "server/reserved_routes.hpp"

#include <array>
#include <utility>

namespace vt::server {

namespace {

// Placeholder until the ZIP, thumbnail and upload routes exist: the paths stay reserved.
awaitable<Reply> not_yet_available(std::shared_ptr<ServerState>, VisitorRequest&, std::string_view, std::string_view) {
  co_return text_response(404, "404 Not Found");
}

constexpr std::array<std::pair<std::string_view, RouteHandler>, 4> kRoutes = {{
    {"/__zip", &not_yet_available},
    {"/__thumb", &not_yet_available},
    {"/__upload", &not_yet_available},
    {"/__upload-chunk", &not_yet_available},
}};

}  // namespace

std::optional<RouteHandler> find_reserved_route(std::string_view decoded_path) {
  for (auto const& [path, handler] : kRoutes)
    if (path == decoded_path) return handler;
  return std::nullopt;
}

}  // namespace vt::server
