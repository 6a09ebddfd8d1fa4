#pragma once
// One visitor request as the routes see it: the parsed header, the client address and a body
// that is read only by the routes that need it.
#include "core/asio.hpp"
#include "core/byte_budget.hpp"
#include "core/result.hpp"
#include "platform/body_pipe.hpp"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <functional>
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
  // True when splice_some can move the rest of the body: a plain run of bytes of known length
  // on the connection (not chunked, not held in memory).
  virtual bool can_splice() const { return false; }
  // Moves up to `max` bytes into `pipe` without copying them through user space; 0 at the end of
  // the body, or when the pipe has no room left (pipe.full()). Only where can_splice() said so.
  virtual awaitable<Result<std::size_t>> splice_some(platform::BodyPipe& pipe, std::size_t max);
};

// Reads the whole body; fails when it is longer than `limit` bytes or cannot be read.
awaitable<Result<std::string>> read_body_limited(RequestBody& body, std::size_t limit);

// Lets a route that works a long time without reading (an archive, a thumbnail) learn that its
// client has gone. Not thread-safe: used by the one task serving the request.
class ClientWatch {
 public:
  virtual ~ClientWatch() = default;
  // Completes once the client has closed the connection or it broke; cancellable, and it also
  // completes when cancelled.
  virtual awaitable<void> closed() = 0;
};

// What a request holds on its server besides its socket, for a route whose needs change as it goes
// (a pipe for a body that comes fast, nothing while it waits for its turn). Not thread-safe: used by
// the one task serving the request.
class RequestRoom {
 public:
  virtual ~RequestRoom() = default;
  // The request holds `descriptors` besides its socket from now on. Lowering always succeeds;
  // raising fails (nothing changed) when the server has no room for them.
  virtual bool hold(std::size_t descriptors) = 0;
  // From now on the request waits for its client, neither reading its body nor sending its reply,
  // and holds only its socket: it gives way before any other, and once it is answered its unread
  // body is not waited for.
  virtual void client_waits() = 0;
  // The wait is over and the request holds `descriptors` again; false, still waiting, without room.
  virtual bool wait_ends(std::size_t descriptors) = 0;
};

// Lets a route that holds something scarce for as long as its client reads (an archive's permit)
// hand it on when that client reads below the pacing rate. Not thread-safe: used by the one task
// serving the request.
class GiveWay {
 public:
  virtual ~GiveWay() = default;
  // A hook that closes the connection, as one closed to make room, if at the moment it is called
  // its request waits only for a client below the pacing rate; true when it did. The hook may be
  // called from any thread, after the request too; it keeps nothing alive.
  virtual std::function<bool()> hook() const = 0;
};

struct VisitorRequest {
  http::verb method = http::verb::get;
  std::string_view target;
  http::fields const& headers;
  asio::ip::address client;
  RequestBody& body;
  // What a route's bulk buffers (upload batches) are charged to: the connection's own budget,
  // so whatever limits the server's connections limits its routes too.
  ByteBudget& bulk_budget;
  ClientWatch* watch = nullptr;  // none outside a live connection
  RequestRoom* room = nullptr;   // none outside a live connection: no limit then
  GiveWay const* give_way = nullptr;  // none outside a live connection
};

// Completes when the request's client has gone (see ClientWatch); without a watch only when
// cancelled. Race it with the route's work: `co_await (work() || client_gone(request))`.
awaitable<void> client_gone(VisitorRequest const& request);

// True when every byte is a tab or lies in 32..126; other header values are treated as absent.
bool is_visible_header_text(std::string_view value);

// The first header of that name, or none.
std::optional<std::string_view> first_header(http::fields const& headers, std::string_view name);

}  // namespace vt::server
