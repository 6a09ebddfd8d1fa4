/*
 * Turns the stable-link calls into HTTP posts. The client carries the endpoint, secret, transport
 * and timeout together. Each call derives the slug from the secret afresh and sends a body built
 * from the slug and the secret, then hands the reply to a reader that judges it. A transport
 * failure becomes an Unreachable error carrying the transport's text; any reply that arrives is
 * passed on whole to that reader.
 */
#include "stable_link/stable_link_client.hpp"

#include "core/panic.hpp"
#include "stable_link/endpoint.hpp"
#include "stable_link/secret.hpp"

namespace vt::stable_link {

namespace {

awaitable<LinkResult<LinkReply>> post(StableLinkClient const& client, std::string_view path, std::string body) {
  // An endpoint that forms no valid URL fails inside the transport, before any connection.
  LinkPost request{client.endpoint + std::string(path), std::move(body), client.timeout};
  auto reply = co_await client.transport(std::move(request));
  if (!reply) co_return unreachable_error(std::move(reply.error().text));
  co_return std::move(*reply);
}

}  // namespace

StableLinkClient new_stable_link_client(std::filesystem::path const& data_dir, std::optional<std::string_view> endpoint) {
  auto http = make_http_client();
  // Only a TLS library that cannot start gets here; nothing could be published without it.
  if (!http) panic("http client");
  // The endpoint argument and the environment variable's value are both handed to
  // choose_link_endpoint, which settles which one is used.
  return StableLinkClient{choose_link_endpoint(endpoint, link_endpoint_variable()), load_or_make_secret(data_dir),
                          http_link_transport(std::move(*http)), kStableLinkTimeout};
}

awaitable<LinkResult<std::string>> publish_stable_link(StableLinkClient const& client, std::string target) {
  // The target is checked first, so an invalid one never costs a request.
  if (!is_quick_tunnel_target(target)) co_return invalid_target_error();
  auto const slug = stable_link_slug(client.secret);
  auto reply = co_await post(client, kUpdatePath, update_body(slug, target, client.secret));
  if (!reply) co_return reply.error();
  co_return read_update_reply(*reply);
}

awaitable<LinkResult<void>> clear_stable_link(StableLinkClient const& client) {
  auto const slug = stable_link_slug(client.secret);
  auto reply = co_await post(client, kClearPath, clear_body(slug, client.secret));
  if (!reply) co_return reply.error();
  co_return read_clear_reply(*reply);
}

}  // namespace vt::stable_link
