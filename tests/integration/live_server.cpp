/*
 * Implements the loopback client and the in-process server harness declared alongside. send_raw
 * writes the request bytes unchanged and collects whatever comes back until the server closes or
 * the deadline passes; parse_response splits that into a status, lower-cased headers and a body;
 * request builds a plain HTTP/1.1 request on top of both. IoThreads keeps an io_context running on
 * its own threads, and run blocks the caller on a promise until a spawned coroutine finishes,
 * rethrowing its exception. LiveServer uses run to start the server on construction and to stop it
 * at most once, from stop or the destructor.
 */
#include "integration/live_server.hpp"

#include "core/unicode.hpp"

#include <future>
#include <stdexcept>

namespace vt::test {

using tcp = asio::ip::tcp;

// Compares names exactly. Names were lower-cased on parse, so callers must ask in lower case. When
// a name repeats, the first value wins.
std::optional<std::string> RawResponse::header(std::string const& name) const {
  for (auto const& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

RawResponse parse_response(std::string const& bytes, bool head_request) {
  RawResponse r;
  auto const head_end = bytes.find("\r\n\r\n");
  // Without a blank line ending the head, status stays 0 and there are no headers. This is how a
  // connection closed with no reply shows.
  if (head_end == std::string::npos) return r;
  std::string const head = bytes.substr(0, head_end);
  auto line_end = head.find("\r\n");
  std::string const status_line = head.substr(0, line_end);
  // The three digits sit at offsets 9 to 11, as in "HTTP/1.1 431 Request Header Fields Too Large".
  // A status line shorter than 12 characters leaves status 0.
  if (status_line.size() >= 12) r.status = std::stoi(status_line.substr(9, 3));
  // With no CRLF inside the head, the head is only the status line, so the header loop is skipped.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string const line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    // Lines without a colon are dropped, not reported.
    if (colon != std::string::npos)
      r.headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(trim_white_space(line.substr(colon + 1))));
    pos = end + 2;
  }
  std::string rest = bytes.substr(head_end + 4);
  auto length = r.header("content-length");
  // A HEAD reply keeps no body whatever content-length says. Otherwise bytes past content-length,
  // such as a second pipelined response, are cut off. With no length, the body runs to the end of
  // what was read.
  if (head_request)
    rest.clear();
  else if (length && std::stoull(*length) < rest.size())
    rest.resize(std::stoull(*length));
  r.body = std::move(rest);
  return r;
}

std::string send_raw(std::uint16_t port, std::string const& request, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string out;
  char buf[64 * 1024];
  auto const deadline = std::chrono::steady_clock::now() + limit;
  // Each completed read appends its bytes and queues the next one, until an error such as end of
  // stream ends the chain. run_until returns when no work is left or at the deadline, so a server
  // that never closes costs the whole limit.
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      out.append(buf, n);
      if (!ec) read_more();
    });
  };
  read_more();
  ioc.run_until(deadline);
  return out;
}

RawResponse request(std::uint16_t port, std::string const& method, std::string const& target,
                    std::string const& extra_headers, std::string const& body) {
  // connection: close lets send_raw end when the server closes rather than at its deadline.
  std::string req = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n" + extra_headers;
  // A POST always gets a length, content-length: 0 when empty, so its body is framed.
  if (!body.empty() || method == "POST") req += "content-length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  return parse_response(send_raw(port, req), method == "HEAD");
}

// The work guard keeps run() from returning while no task is queued, so the threads wait for work.
IoThreads::IoThreads(unsigned n) : work_(ioc_.get_executor()) {
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

// Releasing the guard and stopping make every run() return, even with work pending; only then are
// the threads joined.
IoThreads::~IoThreads() {
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) t.join();
}

// done lives in this frame. future.get() does not return until the completion handler has set it.
void IoThreads::run(awaitable<void> task) {
  std::promise<void> done;
  auto future = done.get_future();
  asio::co_spawn(ioc_, std::move(task), [&done](std::exception_ptr e) {
    if (e)
      done.set_exception(e);
    else
      done.set_value();
  });
  future.get();
}

LiveServer::LiveServer(IoThreads& io, server::ServerConfig config) : io_(io) {
  auto started = io.run(server::start_server(std::move(config)));
  if (!started) throw std::runtime_error(started.error().text);
  handle_ = std::move(*started);
}

LiveServer::~LiveServer() { stop(); }

// The handle is taken and cleared before stopping, so a later stop or the destructor returns at
// once.
void LiveServer::stop(std::chrono::steady_clock::duration wait) {
  if (!handle_) return;
  auto handle = std::move(*handle_);
  handle_.reset();
  io_.run(server::stop_server(std::move(handle), wait));
}

}  // namespace vt::test
