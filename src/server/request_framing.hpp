#pragma once
// Refuses requests whose body length could be read two ways (RFC 9112 section 6): the server and
// a proxy in front of it (the tunnel) must never disagree on where one request ends and the next
// begins, or a second request hidden in a body reaches us unseen by the proxy.
#include "server/reply.hpp"
#include "server/session_buffer.hpp"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt::server {

namespace http = boost::beast::http;

// The reply that refuses a request with unsafe framing, or none when its framing is sound.
// `raw_header` is the header block as received (start line to the empty line); `parsed_chunked`
// says whether the parser will read the body as chunked.
std::optional<Reply> framing_refusal(std::string_view raw_header, http::request_header<> const& header,
                                     bool parsed_chunked);

// The host and target rules of RFC 9112 section 3.2: an HTTP/1.1 request must name its host in a
// Host line, and no request may carry two or one that names no host. A target in absolute form
// ("http://host/path?query") is served by its path and query, and its authority stands in for
// the Host line (section 3.2.2), so the routes only ever see the origin form. Returns the refusal,
// or none after rewriting `header` where needed.
std::optional<Reply> settle_target(http::request_header<>& header);

// The connection's read buffer as the header parser sees it, keeping a copy of every byte the
// parser consumes: the parser joins folded header lines silently, so only the bytes as received
// show them. For one header read; not thread-safe.
class HeaderRecorder {
 public:
  using const_buffers_type = SessionBuffer::const_buffers_type;
  using mutable_buffers_type = SessionBuffer::mutable_buffers_type;

  explicit HeaderRecorder(SessionBuffer& buffer) : buffer_(buffer) {}
  std::size_t size() const { return buffer_.size(); }
  std::size_t max_size() const { return buffer_.max_size(); }
  std::size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  mutable_buffers_type prepare(std::size_t n) { return buffer_.prepare(n); }
  void commit(std::size_t n) { buffer_.commit(n); }
  void consume(std::size_t n);

  std::string_view bytes() const { return bytes_; }

 private:
  SessionBuffer& buffer_;
  std::string bytes_;
};

}  // namespace vt::server
