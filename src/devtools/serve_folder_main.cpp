// Development driver for tests and benchmarks: serves one folder with the visitor file server.
//   vantorel-serve-folder FOLDER [--code DIGITS] [--website] [--zip] [--uploads] [--bind-all]
//   vantorel-serve-folder --help (or -h): the usage line, exit 0; a mistake: the usage, exit 2.
// Prints the port as the first line, serves until SIGTERM/SIGINT or until standard input closes.
#include "core/asio.hpp"
#include "core/io_context_pool.hpp"
#include "platform/resource_limits.hpp"
#include "server/server.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace vt;

constexpr char const* kUsage =
    "usage: vantorel-serve-folder FOLDER [--code DIGITS] [--website] [--zip] [--uploads] [--bind-all]\n";

struct Options {
  server::ServerConfig config;
  enum class Outcome { serve, help, mistake } outcome = Outcome::serve;
};

// The folder comes first. Help is looked for everywhere, so that it is never taken for a folder
// nor hidden behind a mistake before it; any other word starting with "-" that is not an option
// is a mistake (a folder of that name can be given as "./-name").
Options parse_options(int argc, char** argv) {
  Options o;
  using Outcome = Options::Outcome;
  for (int i = 1; i < argc; ++i)
    if (std::string_view const a = argv[i]; a == "--help" || a == "-h") o.outcome = Outcome::help;
  if (o.outcome == Outcome::help) return o;
  if (argc < 2 || argv[1][0] == '-') o.outcome = Outcome::mistake;
  for (int i = 2; i < argc && o.outcome == Outcome::serve; ++i) {
    std::string_view const a = argv[i];
    if (a == "--code" && i + 1 < argc)
      o.config.access_code = argv[++i];
    else if (a == "--website")
      o.config.website = true;
    else if (a == "--zip")
      o.config.allow_zip = true;
    else if (a == "--uploads")
      o.config.allow_uploads = true;
    else if (a == "--bind-all")
      o.config.bind_all = true;
    else
      o.outcome = Outcome::mistake;
  }
  if (o.outcome == Outcome::serve) o.config.folder = argv[1];
  return o;
}

awaitable<int> serve(server::ServerConfig config, asio::io_context& ioc) {
  auto handle = co_await server::start_server(std::move(config));
  if (!handle) {
    std::fprintf(stderr, "%s\n", handle.error().text.c_str());
    co_return 1;
  }
  std::printf("%u\n", handle->port);
  std::fflush(stdout);

  asio::signal_set signals(ioc, SIGTERM, SIGINT);
  asio::posix::stream_descriptor input(ioc, ::dup(STDIN_FILENO));
  using namespace asio::experimental::awaitable_operators;
  auto stdin_closed = [](asio::posix::stream_descriptor& in) -> awaitable<void> {
    char buf[256];
    for (;;) {
      auto [ec, n] = co_await in.async_read_some(asio::buffer(buf), asio::as_tuple(use_awaitable));
      if (ec) co_return;
    }
  };
  co_await (signals.async_wait(asio::as_tuple(use_awaitable)) || stdin_closed(input));
  co_await server::stop_server(std::move(*handle));
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vt::platform::raise_open_file_limit();
  vt::platform::keep_freed_memory_for_reuse();
  Options options = parse_options(argc, argv);
  if (options.outcome == Options::Outcome::help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.outcome == Options::Outcome::mistake) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The control context (signals, standard input, start and stop) runs on this thread; the
  // connections run on one single-threaded context per core. The pool is declared first so that
  // it goes last: a server task still suspended when the control context is destroyed owns
  // connections whose sockets belong to the pool's contexts, and the connections' tasks hold
  // events of the control context, so the pool's work goes before the control context does.
  vt::IoContextPool connections(std::thread::hardware_concurrency());
  asio::io_context ioc;
  vt::make_reactor_now(ioc);
  options.config.connection_executors = connections.executors();
  int exit_code = 1;
  asio::co_spawn(ioc, serve(std::move(options.config), ioc), [&](std::exception_ptr e, int code) {
    exit_code = e ? 1 : code;
    ioc.stop();
  });
  ioc.run();
  connections.shut_down();
  return exit_code;
}
