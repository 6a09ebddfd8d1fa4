#pragma once
// The one handler every visitor request goes through; it fixes the order of all steps.
#include "core/asio.hpp"
#include "server/connection/reply.hpp"
#include "server/connection/request.hpp"
#include "server/state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vt::server {

// Never fails: every problem becomes a reply.
awaitable<Reply> handle_visitor_request(std::shared_ptr<ServerState> state, VisitorRequest& request);

// The visitor's language: `lang` in the query, else accept-language, else "en".
std::string_view choose_visitor_language(std::string_view raw_query, http::fields const& headers);

}  // namespace vt::server
