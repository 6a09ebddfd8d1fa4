#pragma once
// The reserved routes, matched by exact decoded path with any admitted method.
#include "core/asio.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"
#include "server/state.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace vt::server {

using RouteHandler = awaitable<Reply> (*)(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                          std::string_view raw_query, std::string_view lang);

// The handler for "/__zip", "/__thumb", "/__upload" or "/__upload-chunk"; none for any other path.
std::optional<RouteHandler> find_reserved_route(std::string_view decoded_path);

}  // namespace vt::server
