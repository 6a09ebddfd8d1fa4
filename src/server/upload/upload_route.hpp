#pragma once
// "/__upload": a visitor's file in one request body, streamed into the uploads folder.
#include "server/files/reserved_routes.hpp"

namespace vt::server {

awaitable<Reply> handle_upload_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                       std::string_view raw_query, std::string_view lang);

}  // namespace vt::server
