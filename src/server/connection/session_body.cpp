#include "server/connection/session_body.hpp"

#include "core/unicode.hpp"

#include <array>

namespace vt::server {

namespace {

// Chunked request bodies are read through the session's buffer. It grows as the body's bytes fill
// it, so a body that never comes costs no more than a header, up to what one parser read takes
// (64 KiB), which keeps uploads from being read in header-sized slivers.
constexpr std::size_t kBodyReadBuffer = 64 * 1024;
constexpr std::size_t kDrainLimit = 256 * 1024;  // unread request body we still swallow to keep the connection

}  // namespace

awaitable<Result<std::size_t>> ParserBody::read_some(std::span<char> out) {
  if (complete() || out.empty()) co_return std::size_t{0};
  if (!started_) {
    // Awaited apart from the test: GCC 12 miscompiles a co_await inside && and ||.
    bool const began = co_await begin_body();
    if (!began) co_return fail("write failed");
  }
  // A body of known length leaves the parser behind: its bytes go from the socket straight into
  // `out`, so reading it takes nothing from the budget that request headers are read on.
  if (!raw_ && can_splice()) leave_parser();
  if (raw_) {
    pace_.wait_begins();
    auto n = co_await raw_->read_some(out);  // awaited apart: GCC 12 frees a temporary twice
    co_return note(std::move(n));
  }
  for (;;) {
    parser_.get().body().data = out.data();
    parser_.get().body().size = out.size();
    stream_.expires_after(io_timeout_);
    pace_.wait_begins();
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, asio::as_tuple(use_awaitable));
    std::size_t const got = out.size() - parser_.get().body().size;
    pace_.wait_ends(got);
    // Bytes that fill the buffer keep coming: larger reads.
    if (got >= buffer_.capacity() / 2) buffer_.try_reserve(std::min(2 * buffer_.capacity(), kBodyReadBuffer));
    if (ec && ec != http::error::need_buffer) {
      failed_ = true;
      co_return fail(ec.message());
    }
    if (got > 0 || parser_.is_done()) co_return got;
  }
}

bool ParserBody::can_splice() const {
  if (raw_) return !failed_;
  auto const length = parser_.content_length_remaining();
  return !failed_ && !parser_.chunked() && length && *length > 0;
}

awaitable<Result<std::size_t>> ParserBody::splice_some(platform::BodyPipe& pipe, std::size_t max) {
  if (!can_splice()) co_return fail("this body cannot be spliced");
  if (!started_) {
    bool const began = co_await begin_body();
    if (!began) co_return fail("write failed");
  }
  if (!raw_) leave_parser();
  pace_.wait_begins();
  auto n = co_await raw_->splice_some(pipe, max);
  co_return note(std::move(n));
}

void ParserBody::leave_parser() {
  raw_.emplace(stream_, buffer_.held(), *parser_.content_length_remaining(), io_timeout_);
}

std::uint64_t ParserBody::declared_to_come() const {
  std::uint64_t const left = raw_ ? raw_->remaining() : parser_.content_length_remaining().value_or(0);
  return left - std::min<std::uint64_t>(left, buffer_.size());
}

bool ParserBody::expects_continue() const {
  auto expect = first_header(parser_.get(), "expect");
  return expect && ascii_lower(*expect) == "100-continue";
}

Result<std::size_t> ParserBody::note(Result<std::size_t> read) {
  pace_.wait_ends(read ? *read : 0);
  failed_ = failed_ || !read;
  return read;
}

awaitable<bool> ParserBody::begin_body() {
  started_ = true;
  if (!expects_continue()) co_return true;
  bool const sent = co_await send_continue();
  failed_ = failed_ || !sent;  // the connection broke: nothing more is read from it
  co_return sent;
}

awaitable<bool> ParserBody::send_continue() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  stream_.expires_after(io_timeout_);
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), asio::as_tuple(use_awaitable));
  co_return !ec;
}

awaitable<bool> drain_body(ParserBody& body) {
  std::array<char, 16 * 1024> scratch;
  std::size_t total = 0;
  while (!body.complete()) {
    auto n = co_await body.read_some(scratch);
    if (!n || (*n == 0 && !body.complete())) co_return false;
    total += *n;
    if (total > kDrainLimit) co_return false;
  }
  co_return true;
}

}  // namespace vt::server
