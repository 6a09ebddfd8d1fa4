#pragma once
// The folder listing page of folder mode. Blocking: reads the folder; run it on the blocking pool.
#include "platform/file.hpp"
#include "server/connection/reply.hpp"
#include "server/state.hpp"

#include <filesystem>
#include <string_view>

namespace vt::server {

// 200 with the page, or 404 with the folderUnavailable text when the folder cannot be read. The
// folder is the one opened by the visitor's lookup, read through its descriptor. The page's body
// keeps the folder's entries and makes its rows piece by piece as the session sends them.
Reply render_listing_page(ServerState const& state, platform::File const& folder, std::string_view rel,
                          std::string_view raw_query, std::string_view lang);

}  // namespace vt::server
