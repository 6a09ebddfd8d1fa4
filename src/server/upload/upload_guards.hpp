#pragma once
// The checks both upload routes make before they touch a file: same origin, file name, numbers
// and the sub-folder below _uploads. Pure functions of their arguments.
#include "server/connection/reply.hpp"
#include "server/connection/request.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::server {

inline constexpr std::uint64_t kMaxUploadBytes = 2'147'483'648;  // 2 GiB, inclusive
inline constexpr std::size_t kMaxUploadNameBytes = 255;
inline constexpr std::size_t kMaxUploadPathPieces = 12;

// Passes a request without a usable Origin header, or one whose host (port ignored) equals the
// Host header's, ignoring ASCII case; otherwise the 403 cross_origin reply.
std::optional<Reply> check_same_origin(http::fields const& headers);

// The trimmed name, or none when it is empty, "." or "..", holds a separator, NUL or a control
// character, would be refused by Windows, or is longer than 255 bytes.
std::optional<std::string> sanitize_upload_name(std::string_view name);
std::optional<std::string> sanitize_query_name(std::optional<std::string> const& value);

// parse_u64_text on a query value that may be missing.
std::optional<std::uint64_t> parse_query_u64(std::optional<std::string> const& value);

// The Content-Length header as a number; none when missing, not visible ASCII or not a number.
std::optional<std::uint64_t> request_content_length(http::fields const& headers);

// The sub-folder pieces of the `path` query value (none given: no pieces), or none when a piece
// is refused (as a name would be, longer than 255 bytes included) or there are more than 12. A "\" separates pieces like "/": on Windows it would.
std::optional<std::vector<std::string>> parse_upload_subpath(std::optional<std::string> const& value);

// True for 8 to 80 characters, each an ASCII letter, a digit or "-".
bool is_valid_upload_id(std::string_view id);

}  // namespace vt::server
