/*
 * Builds the link service's compact JSON request bodies and reads its replies. read_fields
 * requires a strict JSON object with a boolean `ok` and, where read, `url` and `error` as text or
 * null. The two reply readers then combine the HTTP status with these fields to produce a URL,
 * plain success or a LinkResult error. is_quick_tunnel_target checks a target's host against the
 * quick-tunnel suffix.
 */
#include "stable_link/protocol.hpp"

#include "core/json_strict.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"

#include <optional>

namespace vt::stable_link {

namespace {

using Json = nlohmann::ordered_json;

// The fields both replies share, plus `url` (always absent in a clear reply's reading).
struct ReplyFields {
  bool ok = false;
  std::optional<std::string> url;
  std::optional<std::string> error;
};

// Missing and null read the same; any other type makes the reply unreadable.
bool read_optional_text(Json const& object, char const* key, std::optional<std::string>& out) {
  auto const it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<ReplyFields> read_fields(Result<std::string> const& body, bool with_url) {
  if (!body) return std::nullopt;
  auto json = parse_json_strict(*body);
  // A top-level array, number or string is unreadable, like broken JSON.
  if (!json || !json->is_object()) return std::nullopt;
  auto const ok = json->find("ok");
  // A missing `ok` or a non-boolean such as the text "true" makes the reply unreadable.
  if (ok == json->end() || !ok->is_boolean()) return std::nullopt;
  ReplyFields fields{ok->get<bool>(), {}, {}};
  // Only the update reply reads `url`; a clear reply with a numeric `url` is still readable.
  if (with_url && !read_optional_text(*json, "url", fields.url)) return std::nullopt;
  if (!read_optional_text(*json, "error", fields.error)) return std::nullopt;
  return fields;
}

// Inclusive: 204 succeeds, 300 does not.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

StableLinkError refusal(ReplyFields const& fields, std::uint16_t status) {
  // The service's text wins over the status: 403 with error "bad secret" gives Rejected("bad
  // secret"); 500 without `error` gives HttpStatus(500).
  if (fields.error) return rejected_error(*fields.error);
  return http_status_error(status);
}

// Invalid UTF-8 cannot be written as a JSON string; it goes out as U+FFFD instead of failing.
std::string compact(Json const& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool is_quick_tunnel_target(std::string_view target) {
  constexpr std::string_view scheme = "https://";
  auto const trimmed = trim_white_space(target);
  if (!trimmed.starts_with(scheme)) return false;
  auto host = trimmed.substr(scheme.size());
  host = host.substr(0, host.find('/'));
  host = host.substr(0, host.find(':'));
  return host.size() >= kQuickTunnelSuffix.size() && host.ends_with(kQuickTunnelSuffix);
}

std::string update_body(std::string_view slug, std::string_view target, std::string_view secret) {
  Json body = Json::object();
  body["slug"] = slug;
  body["target"] = target;
  body["secret"] = secret;
  return compact(body);
}

std::string clear_body(std::string_view slug, std::string_view secret) {
  Json body = Json::object();
  body["slug"] = slug;
  body["secret"] = secret;
  return compact(body);
}

LinkResult<std::string> read_update_reply(LinkReply const& reply) {
  // Readability is checked first, so a 500 with a non-JSON body is BadResponse, not HttpStatus.
  auto const fields = read_fields(reply.body, true);
  if (!fields) return bad_response_error();
  if (!is_success(reply.status) || !fields->ok) return refusal(*fields, reply.status);
  // A 2xx with `ok` true but no `url` is also BadResponse.
  if (!fields->url) return bad_response_error();
  return *fields->url;
}

LinkResult<void> read_clear_reply(LinkReply const& reply) {
  auto const fields = read_fields(reply.body, false);
  if (!fields) return bad_response_error();
  if (!is_success(reply.status) || !fields->ok) return refusal(*fields, reply.status);
  return {};
}

}  // namespace vt::stable_link
