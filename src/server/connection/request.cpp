/*
 * Supplies the default splice that refuses, a body reader capped at a limit, a wait that ends when
 * the client leaves, and checks on header values.
 */
#include "server/connection/request.hpp"

namespace vt::server {

// The base refuses; only a body whose can_splice() is true overrides this.
awaitable<Result<std::size_t>> RequestBody::splice_some(platform::BodyPipe&, std::size_t) {
  co_return fail("this body cannot be spliced");
}

awaitable<Result<std::string>> read_body_limited(RequestBody& body, std::size_t limit) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto n = co_await body.read_some(buf);
    if (!n) co_return n.error();
    if (*n == 0) co_return out;
    // Checked before appending, so `out` never exceeds `limit`; a body of exactly `limit` bytes is
    // accepted.
    if (out.size() + *n > limit) co_return fail("body too large");
    out.append(buf, *n);
  }
}

awaitable<void> client_gone(VisitorRequest const& request) {
  if (request.watch) {
    co_await request.watch->closed();
    co_return;
  }
  // A timer set to the farthest time point completes only when cancelled; as_tuple keeps the
  // cancellation error from throwing.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::as_tuple(use_awaitable));
}

bool is_visible_header_text(std::string_view value) {
  // Unsigned, so bytes above 127 fail the range test too.
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::optional<std::string_view> first_header(http::fields const& headers, std::string_view name) {
  auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == headers.end()) return std::nullopt;
  auto v = it->value();
  return std::string_view(v.data(), v.size());
}

}  // namespace vt::server
