#pragma once
// A file server running in-process on loopback, and a raw HTTP client for it, so tests can send
// exactly the bytes they want (malformed ones included) and see exactly the bytes that come back.
#include "core/asio.hpp"
#include "core/io_context_pool.hpp"
#include "server/server.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string const& name) const;
};

// Parses one response from the start of `bytes` (content-length framed, or up to the end).
RawResponse parse_response(std::string const& bytes, bool head_request = false);

// Sends raw bytes and reads until the server closes or `limit` passes.
std::string send_raw(std::uint16_t port, std::string const& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// "GET {target}" with "connection: close" and extra header lines ("name: value\r\n"...).
RawResponse request(std::uint16_t port, std::string const& method, std::string const& target,
                    std::string const& extra_headers = {}, std::string const& body = {});

// Runs an io_context on a few threads for the lifetime of the object.
class IoThreads {
 public:
  explicit IoThreads(unsigned n = 4);
  ~IoThreads();
  asio::io_context& context() { return ioc_; }

  // Runs an awaitable to completion on the context and returns its value.
  template <class T>
  T run(awaitable<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    asio::co_spawn(ioc_, std::move(task), [&done](std::exception_ptr e, T value) {
      if (e)
        done.set_exception(e);
      else
        done.set_value(std::move(value));
    });
    return future.get();
  }
  void run(awaitable<void> task);

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Starts a server for `config`; stops it (if still running) on destruction.
class LiveServer {
 public:
  LiveServer(IoThreads& io, server::ServerConfig config);
  ~LiveServer();
  std::uint16_t port() const { return handle_->port; }
  server::ServerHandle& handle() { return *handle_; }
  server::ServerState& state() { return *handle_->state; }
  // Stops the server, waiting at most `wait` for requests in flight.
  void stop(std::chrono::steady_clock::duration wait = server::kStopWait);
  // Gives up the handle without stopping (for the dropped-handle test).
  std::optional<server::ServerHandle> release() { return std::exchange(handle_, std::nullopt); }

 private:
  IoThreads& io_;
  std::optional<server::ServerHandle> handle_;
};

// What servers raced against changes of their folder run on: I/O threads, and two connection
// threads so that requests really run side by side. Declared before the servers it serves, so
// they stop before its threads end.
struct RaceThreads {
  // A configuration sharing `folder` whose connections run on the two threads.
  server::ServerConfig config(std::filesystem::path folder) const {
    server::ServerConfig c;
    c.folder = std::move(folder);
    c.connection_executors = connections.executors();
    return c;
  }

  IoThreads io;
  IoContextPool connections{2};
};

}  // namespace vt::test
