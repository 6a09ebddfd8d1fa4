#pragma once
// "/__upload-chunk": one piece of a resumable upload; the open uploads live in the server state.
#include "server/files/reserved_routes.hpp"

namespace vt::server {

awaitable<Reply> handle_upload_chunk_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                             std::string_view raw_query, std::string_view lang);

}  // namespace vt::server
