#pragma once
// The link service's wire protocol: the target check, the request bodies and the reading of
// replies into results. Pure functions, no I/O, so every reply case is testable without a network.
#include "core/result.hpp"
#include "stable_link/stable_link_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::stable_link {

inline constexpr std::string_view kUpdatePath = "/v1/update";
inline constexpr std::string_view kClearPath = "/v1/clear";

// What came back from one POST: the status, and the body or why it could not be read whole.
struct LinkReply {
  std::uint16_t status = 0;
  Result<std::string> body;
};

// True for an https URL whose host (after "https://", up to the first "/", then up to the first
// ":") ends with the quick-tunnel suffix, case included. Judged on a copy trimmed of white space.
bool is_quick_tunnel_target(std::string_view target);

// {"slug":…,"target":…,"secret":…} and {"slug":…,"secret":…}: compact, in this key order.
std::string update_body(std::string_view slug, std::string_view target, std::string_view secret);
std::string clear_body(std::string_view slug, std::string_view secret);

// A body that is not the reply object fails as BadResponse, whatever the status. Then 2xx with
// `ok` true succeeds (update: with `url`, which must be text); anything else is Rejected with the
// service's `error` text when it gave one, else HttpStatus.
LinkResult<std::string> read_update_reply(LinkReply const& reply);
LinkResult<void> read_clear_reply(LinkReply const& reply);

}  // namespace vt::stable_link
