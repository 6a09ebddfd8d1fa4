#include "server/session_header.hpp"

#include <boost/beast/http.hpp>

#include <chrono>
#include <stdexcept>

namespace vt::server {

namespace {

// Copies bytes already read into the buffer; false when the budget cannot pay for them now.
bool keep_bytes(HeaderRecorder& buffer, std::string_view bytes) {
  try {
    buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes)));
    return true;
  } catch (std::length_error const&) {
    return false;
  }
}

// Parses the header bytes the buffer holds; true when that settled the header: complete, or an
// error other than "need more".
bool parse_held(HeaderRecorder& buffer, RequestParser& parser, boost::system::error_code& ec) {
  if (buffer.size() == 0) return false;
  buffer.consume(parser.put(buffer.data(), ec));
  if (ec == http::error::need_more) ec = {};
  return ec || parser.is_header_done();
}

HeaderOutcome outcome_of(boost::system::error_code ec) {
  if (!ec) return HeaderOutcome::complete;
  // The buffer's budget is spent: the read cannot pay for the bytes.
  if (ec == http::error::buffer_overflow) return HeaderOutcome::no_memory;
  if (ec == http::error::header_limit) return HeaderOutcome::too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::error::operation_aborted || ec == boost::beast::error::timeout ||
      ec == asio::error::connection_reset || ec == asio::error::bad_descriptor)
    return HeaderOutcome::ended;
  return HeaderOutcome::malformed;
}

// One try at the rest of the header: the bytes at hand into the buffer, then reads.
awaitable<HeaderOutcome> read_rest(boost::beast::tcp_stream& stream, HeaderRecorder& buffer, RequestParser& parser,
                                   std::string_view& first) {
  if (!first.empty() && !keep_bytes(buffer, first)) co_return HeaderOutcome::no_memory;
  boost::system::error_code ec;
  bool const settled = !first.empty() && parse_held(buffer, parser, ec);
  first = {};
  if (!settled)
    std::tie(ec, std::ignore) = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(use_awaitable));
  co_return outcome_of(ec);
}

}  // namespace

awaitable<HeaderOutcome> read_request_header(boost::beast::tcp_stream& stream, HeaderRecorder& buffer,
                                             RequestParser& parser, ConnectionTable& table, std::string_view first,
                                             std::string_view& raw) {
  constexpr int kMakingRoom = 50;
  constexpr auto kRoomPause = std::chrono::milliseconds(10);
  // Only a header seen whole is parsed here: a parser that stops for more bytes may have taken
  // its start line already, and those bytes must then reach the buffer's record of the header.
  bool const whole = first.find("\r\n\r\n") != std::string_view::npos;
  if (whole) {
    boost::system::error_code ec;
    std::size_t const used = parser.put(asio::buffer(first.data(), first.size()), ec);
    raw = first.substr(0, used);
    first.remove_prefix(used);
    if (ec || first.empty()) co_return outcome_of(ec);
  }
  for (int attempt = 0;; ++attempt) {
    HeaderOutcome outcome = HeaderOutcome::complete;
    if (whole) {
      // What followed the header is kept for the body or the next request.
      if (!keep_bytes(buffer, first)) outcome = HeaderOutcome::no_memory;
    } else {
      outcome = co_await read_rest(stream, buffer, parser, first);
      raw = buffer.bytes();
    }
    if (outcome != HeaderOutcome::no_memory || attempt == kMakingRoom || !table.make_room()) co_return outcome;
    asio::steady_timer pause(stream.get_executor(), kRoomPause);
    co_await pause.async_wait(asio::as_tuple(use_awaitable));
  }
}

}  // namespace vt::server
