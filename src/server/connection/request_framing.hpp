#pragma once
// Refuses requests whose body length could be read two ways (RFC 9112 section 6): the server and
// a proxy in front of it (the tunnel) must never disagree on where one request ends and the next
// begins, or a second request hidden in a body reaches us unseen by the proxy.
#include "server/connection/reply.hpp"
#include "server/connection/session_buffer.hpp"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt::server {

namespace http = boost::beast::http;

// The reply that refuses a request with unsafe framing, or none when its framing is sound.
// `folded_line` says whether a header line continued the one before it (see HeaderRecorder);
// `parsed_chunked` whether the parser will read the body as chunked.
std::optional<Reply> framing_refusal(bool folded_line, http::request_header<> const& header, bool parsed_chunked);

// The host and target rules of RFC 9112 section 3.2: an HTTP/1.1 request must name its host in a
// Host line, and no request may carry two or one that names no host. A target in absolute form
// ("http://host/path?query") is served by its path and query, and its authority stands in for
// the Host line (section 3.2.2), so the routes only ever see the origin form. Returns the refusal,
// or none after rewriting `header` where needed.
std::optional<Reply> settle_target(http::request_header<>& header);

// What a parser took of one request header, however its lines fell across reads. The parser
// checks its limit only against the bytes it is handed, and takes whole lines as they come, so
// the limit is kept here over every byte it took; each one also costs the fields it keeps, which
// are paid from the connection's buffer budget. And a line that starts with a blank or a tab
// continues the previous one (obs-fold, RFC 9112 section 5.2), which the parser joins silently
// while a proxy may read it as a field of its own: that is seen here, as received.
// For one header read; not thread-safe.
class HeaderRecorder {
 public:
  HeaderRecorder(SessionBuffer& buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {}
  ~HeaderRecorder() { buffer_.hold_besides(0); }
  HeaderRecorder(HeaderRecorder const&) = delete;
  HeaderRecorder& operator=(HeaderRecorder const&) = delete;

  // What the limit leaves for the bytes still to come; 0 once it is spent.
  std::size_t left() const { return limit_ > taken_ ? limit_ - taken_ : 0; }
  bool over_limit() const { return taken_ > limit_; }
  // Pays for the fields the parser would keep of the whole lines in `held`, up to the limit,
  // before it is handed them: 0 when paid, else what the budget lacks for them.
  std::size_t pay_for(std::string_view held);
  // The parser took `bytes`, whole lines: paid for by pay_for, unless they came whole in a
  // connection's first read (a few hundred bytes, what any request costs its connection).
  void took(std::string_view bytes);
  // The header is whole: it holds what its fields cost, and nothing for bytes that follow it.
  void settle();
  bool folded() const { return folded_; }

 private:
  std::size_t cost() const;  // of the fields kept of what was taken

  SessionBuffer& buffer_;
  std::size_t const limit_;
  std::size_t taken_ = 0;
  std::size_t lines_ = 0;
  std::size_t paid_ = 0;  // held from the budget for the fields, ahead of the parser
  bool at_line_start_ = false;
  bool folded_ = false;
};

}  // namespace vt::server
