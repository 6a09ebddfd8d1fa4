/*
 * Turns the shared HTTP client into a LinkTransport: each LinkPost becomes a JSON POST with the
 * post's timeout and a body cap, and each response becomes a LinkReply.
 */
#include "stable_link/link_transport.hpp"

#include <utility>

namespace vt::stable_link {

namespace {

awaitable<Result<LinkReply>> send_post(HttpClient client, LinkPost post) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(post.url);
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(post.body);
  request.timeout = post.timeout;
  request.body_limit = kReplyBodyLimit;
  auto response = co_await http_request(std::move(client), std::move(request));
  // No reply at all passes the client's error on unchanged.
  if (!response) co_return response.error();
  LinkReply reply{response->status, std::move(response->body)};
  // The status is kept, but the failed body makes the reply readers answer BadResponse.
  if (!response->body_complete) reply.body = fail("the reply body did not arrive whole");
  co_return reply;
}

}  // namespace

LinkTransport http_link_transport(HttpClient client) {
  return [client = std::move(client)](LinkPost post) { return send_post(client, std::move(post)); };
}

}  // namespace vt::stable_link
