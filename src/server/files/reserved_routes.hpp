#pragma once
// The reserved routes, matched by exact decoded path with any admitted method, and what a request
// for each holds while it runs.
#include "core/asio.hpp"
#include "server/connection/connection_table.hpp"
#include "server/connection/reply.hpp"
#include "server/connection/request.hpp"
#include "server/state.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace vt::server {

using RouteHandler = awaitable<Reply> (*)(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                          std::string_view raw_query, std::string_view lang);

// The handler for "/__zip", "/__thumb", "/__upload" or "/__upload-chunk"; none for any other path.
std::optional<RouteHandler> find_reserved_route(std::string_view decoded_path);

// What a request for the origin-form `target` holds when it begins: its route's holding, or a
// read's. Paths that cannot be reserved cost one prefix check; only the others are decoded.
Holding route_holding(std::string_view target);

}  // namespace vt::server
