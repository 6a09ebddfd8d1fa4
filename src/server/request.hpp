#pragma once
// One visitor request as the routes see it: the parsed header, the client address and a body
// that is read only by the routes that need it.
#include "core/asio.hpp"
#include "core/result.hpp"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vt::server {

namespace http = boost::beast::http;

// The request body, pulled on demand. Not thread-safe: used by the one task serving the request.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Reads up to buf.size() bytes; 0 at the end of the body.
  virtual awaitable<Result<std::size_t>> read_some(std::span<char> buf) = 0;
};

// A body held in memory (tests, and requests without a body).
class StringBody final : public RequestBody {
 public:
  explicit StringBody(std::string data = {}) : data_(std::move(data)) {}
  awaitable<Result<std::size_t>> read_some(std::span<char> buf) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Reads the whole body; fails when it is longer than `limit` bytes or cannot be read.
awaitable<Result<std::string>> read_body_limited(RequestBody& body, std::size_t limit);

struct VisitorRequest {
  http::verb method = http::verb::get;
  std::string_view target;
  http::fields const& headers;
  asio::ip::address client;
  RequestBody& body;
};

// True when every byte is a tab or lies in 32..126; other header values are treated as absent.
bool is_visible_header_text(std::string_view value);

// The first header of that name, or none.
std::optional<std::string_view> first_header(http::fields const& headers, std::string_view name);

}  // namespace vt::server
