#pragma once
// /__zip: a folder of the share as one ZIP download (a single file downloads as itself).
#include "server/files/reserved_routes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::server {

awaitable<Reply> handle_zip_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                    std::string_view raw_query, std::string_view lang);

// The archive's name without ".zip": the folder's name, or "download" for a folder without one.
std::string archive_base_name(std::optional<std::string> name);

// attachment; filename="<name>"; filename*=UTF-8''<every byte but A-Z a-z 0-9 as %XX>. A `"` or
// `\` in the plain name is escaped as a quoted pair; a name holding a control character gives
// none (the header is left out rather than sent unsafe).
std::optional<std::string> content_disposition(std::string_view file_name);

// The visitor's `packageTooLarge` text with {files} and {size} (GiB, one decimal) filled in.
std::string package_too_large_text(std::string_view lang, std::uint64_t files, std::uint64_t total_bytes);

}  // namespace vt::server
