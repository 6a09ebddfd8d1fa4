#pragma once
// How the client's POSTs reach the service: a plain function value, so the protocol code can be
// driven by a recording fake in tests and by the shared HTTP client in the program.
#include "core/asio.hpp"
#include "core/http_client.hpp"
#include "core/result.hpp"
#include "stable_link/protocol.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace vt::stable_link {

// One deadline for a whole exchange: connection, TLS, request, reply and its body.
inline constexpr std::chrono::milliseconds kStableLinkTimeout = std::chrono::seconds(15);

// The service's replies are a few hundred bytes; a longer body is read as unreadable.
inline constexpr std::size_t kReplyBodyLimit = 1u << 20;

// One POST with content-type "application/json" and no other header of ours.
struct LinkPost {
  std::string url;
  std::string body;
  std::chrono::milliseconds timeout = kStableLinkTimeout;
};

// Carries a POST out. A failure means no reply at all (bad URL, connection, TLS, no reply head
// before the deadline); its text is shown to the owner. A reply whose body did not arrive whole
// comes back with a failed `body`.
using LinkTransport = std::function<awaitable<Result<LinkReply>>(LinkPost)>;

// Over the shared HTTP client: the peer and its host name are verified, no redirect is followed.
LinkTransport http_link_transport(HttpClient client);

}  // namespace vt::stable_link
