#include "server/connection/session_header.hpp"

#include <boost/beast/http.hpp>

#include <algorithm>

namespace vt::server {

namespace {

// What a read takes at least: Beast's own reads of a header take as much.
constexpr std::size_t kLeastRead = 512;

HeaderOutcome outcome_of(boost::system::error_code ec) {
  if (!ec) return HeaderOutcome::complete;
  if (ec == http::error::header_limit) return HeaderOutcome::too_large;
  return HeaderOutcome::malformed;
}

std::string_view view(SessionBuffer const& buffer) {
  auto const data = buffer.data();
  return {static_cast<char const*>(data.data()), data.size()};
}

// The budget lacks `bytes` for this header: the connections that waited longer give way, and
// this one goes on once their memory is back. False when they hold too little: this one is next
// in line. (Each co_await here has a statement of its own: GCC 12 resumes a finished frame when
// one sits in a conditional expression.)
awaitable<bool> room_for(HeaderRead const& read, std::size_t bytes) {
  auto const room = read.table.make_room_for(read.connection, bytes);
  if (!room) co_return false;
  co_await room->wait();
  co_return true;
}

// Grows the buffer so that `n` more bytes fit, room made for it if need be; false when this
// connection is next in line.
awaitable<bool> grow_for(HeaderRead const& read, std::size_t n) {
  while (!read.buffer.try_grow_for(n)) {
    bool const made = co_await room_for(read, read.buffer.lacks_for(n));
    if (!made) co_return false;
  }
  co_return true;
}

// Bytes already read, into the buffer that grew for them.
void keep(SessionBuffer& buffer, std::string_view bytes) {
  buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes)));
}

// Hands the parser what the buffer holds, up to the limit, and takes off what it took. None while
// it needs more; a limit it reaches with no whole header is Beast's header_limit.
std::optional<HeaderOutcome> parse_held(HeaderRead const& read) {
  std::string_view const held = view(read.buffer).substr(0, read.record.left());
  read.parser.header_limit(static_cast<std::uint32_t>(read.record.left()));
  boost::system::error_code ec;
  std::size_t const used = read.parser.put(asio::buffer(held.data(), held.size()), ec);
  read.record.took(held.substr(0, used));
  read.buffer.consume(used);
  if (ec == http::error::need_more) return std::nullopt;
  if (!ec) read.record.settle();
  return outcome_of(ec);
}

// The rest of a header whose first bytes the buffer holds.
awaitable<HeaderOutcome> read_rest(HeaderRead const& read) {
  bool fresh = true;  // the buffer holds bytes the parser has not seen
  for (;;) {
    if (fresh) {
      if (std::size_t const short_by = read.record.pay_for(view(read.buffer))) {
        bool const made = co_await room_for(read, short_by);
        if (!made) co_return HeaderOutcome::no_memory;
        continue;
      }
      if (auto const outcome = parse_held(read)) co_return *outcome;
      fresh = false;
    }
    // No more than the limit leaves, so that what the buffer holds stays within it.
    std::size_t const held = read.buffer.size();
    if (held >= read.record.left()) co_return HeaderOutcome::too_large;
    std::size_t const n = std::min(std::max(kLeastRead, read.buffer.capacity() - held), read.record.left() - held);
    bool const grown = co_await grow_for(read, n);
    if (!grown) co_return HeaderOutcome::no_memory;
    // The caller's deadline for the header bounds the read.
    auto [ec, got] =
        co_await read.connection.stream.socket().async_read_some(read.buffer.prepare(n), asio::as_tuple(use_awaitable));
    if (ec) co_return HeaderOutcome::ended;  // gone, silent past its time, or closed to make room
    read.buffer.commit(got);
    fresh = true;
  }
}

}  // namespace

awaitable<HeaderOutcome> read_request_header(HeaderRead read, std::string_view first) {
  // Only a header seen whole is parsed here: a parser that stops for more bytes may have taken
  // its start line already, and the rest must then follow it from the buffer.
  if (first.find("\r\n\r\n") != std::string_view::npos) {
    read.parser.header_limit(static_cast<std::uint32_t>(read.record.left()));
    boost::system::error_code ec;
    std::size_t const used = read.parser.put(asio::buffer(first.data(), first.size()), ec);
    read.record.took(first.substr(0, used));
    first.remove_prefix(used);
    if (ec || first.empty()) co_return outcome_of(ec);
  }
  // The bytes at hand go into the buffer: what followed a whole header, for its body or the next
  // request, or else the start of the header.
  bool const grown = co_await grow_for(read, first.size());
  if (!grown) co_return HeaderOutcome::no_memory;
  keep(read.buffer, first);
  if (read.parser.is_header_done()) co_return HeaderOutcome::complete;
  HeaderOutcome const outcome = co_await read_rest(read);
  co_return outcome;
}

}  // namespace vt::server
