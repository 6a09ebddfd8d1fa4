#pragma once
// The program's outgoing HTTP client (self-test, stable-link service): one request per
// connection, http and https, a deadline over the whole request, no redirects followed (a 3xx
// reaches the caller with its "location"), no cookie jar (a caller sends its own "Cookie").
// HTTPS verifies the peer's chain against the system's trust store and the host name, and sends
// the host name as SNI.
#include "core/asio.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace vt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL, already percent-encoded
  HttpHeaders headers;
  std::string body;  // sent with a content-length when not empty or when the method is POST/PUT
  std::chrono::milliseconds timeout{20'000};  // the whole request: connect, send, header and body
  std::size_t body_limit = 64u << 20;         // a longer body counts as unreadable
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;  // in arrival order; names lower-cased, values the raw bytes
  std::string body;     // empty when the body could not be read completely
  bool body_complete = false;
};

// Holds the TLS configuration shared by every request. Cheap to copy. Thread-safe: the context
// is only read once built.
struct HttpClient {
  std::shared_ptr<asio::ssl::context> tls;
};

// Fails only when the TLS configuration cannot be set up (the system's trust store included).
Result<HttpClient> make_http_client();

// Sends one request and reads the answer. A failure is a transport failure (bad URL, name
// lookup, connection, TLS, sending, or no complete header before the deadline), with a text for
// a person. A body that fails to arrive (deadline, cut connection, over the limit) is not a
// failure: the response comes back with an empty body and body_complete false.
awaitable<Result<HttpResponse>> http_request(HttpClient client, HttpRequest request);

// The first header of that (lower-case) name, raw bytes; none when absent.
std::optional<std::string_view> first_header(HttpResponse const& response, std::string_view name);

// The first header of that name as text: its value when every byte is visible ASCII (0x20-0x7E)
// or a tab, else (and when absent) the empty text.
std::string header_text(HttpResponse const& response, std::string_view name);

bool is_visible_ascii_text(std::string_view bytes);

}  // namespace vt
