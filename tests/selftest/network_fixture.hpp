#pragma once
// What the network-stage tests share: a run prepared the way the driver leaves it after the local
// stages (scratch folder, marker, main server, client, session cookie), tunnel starters that stay
// on loopback, and a listing server that fails a given number of times first.
#include "platform/process_id.hpp"
#include "selftest/driver.hpp"
#include "selftest/network_stages.hpp"
#include "selftest/probes.hpp"
#include "selftest/scratch_folder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"
#include "tunnel/fake_helper.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vt::selftest::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vt::test::run_task;

// A stop waits this long at most for requests still running: nothing the tests leave running
// needs longer.
constexpr auto kTestStopWait = 200ms;

// Shares `folder` as the driver does and signs in. Throws when that fails: nothing could be judged.
inline awaitable<void> prepare_run(SelftestRun& run, fs::path folder) {
  fs::create_directories(folder);
  run.folder = folder;
  run.marker = marker_text(run.pid);
  if (!write_marker(folder, run.marker)) throw std::runtime_error("cannot write the marker");
  server::ServerConfig config;
  config.folder = folder;
  config.access_code = std::string(kAccessCode);
  config.allow_zip = true;
  config.allow_uploads = true;
  auto started = co_await server::start_server(std::move(config));
  if (!started) throw std::runtime_error("main server: " + started.error().text);
  run.base = "http://127.0.0.1:" + std::to_string(started->port) + "/";
  run.server = std::move(*started);
  run.client = make_http_client().value();
  auto signed_in = co_await selftest_sign_in(run.client, run.base);
  if (!signed_in || !signed_in->cookie) throw std::runtime_error("no session cookie");
  run.cookie = std::move(*signed_in->cookie);
}

inline awaitable<void> stop_main_server(SelftestRun& run) {
  auto handle = std::move(*run.server);
  run.server.reset();
  co_await server::stop_server(std::move(handle), kTestStopWait);
}

// A tunnel that "forwards" by pointing straight at the local port, as a working tunnel would.
inline awaitable<Result<tunnel::TunnelHandle>> loopback_tunnel(fs::path, std::uint16_t port) {
  tunnel::TunnelHandle handle;
  handle.url = "http://127.0.0.1:" + std::to_string(port);
  handle.exited = std::make_shared<std::atomic<bool>>(false);
  handle.registered = true;
  co_return std::move(handle);
}

// The real start of the fake helper; when it gives an address, requests go to the local port
// instead, so no name in the quick-tunnel domain is ever looked up outside a namespace. Its waits
// only guard against a hang: a loaded sanitizer build may take many seconds to read the megabytes
// a hostile helper writes before its address.
inline awaitable<Result<tunnel::TunnelHandle>> fake_helper_on_loopback(fs::path helper, std::uint16_t port) {
  constexpr tunnel::TunnelTimings kHangGuardOnly{2min, 2min, 20ms};
  auto started = co_await tunnel::start_quick_tunnel(std::move(helper), port, kHangGuardOnly);
  if (started) started->url = "http://127.0.0.1:" + std::to_string(port);
  co_return std::move(started);
}

// Every outside reach replaced: LAN address 127.0.0.1, the fake helper's path, the loopback
// tunnel, short pauses and link deadlines.
inline NetworkEnvironment loopback_environment() {
  NetworkEnvironment env;
  env.lan_address = [] { return std::optional(tunnel::Ipv4::loopback()); };
  env.find_helper = [] { return std::optional(vt::test::FakeHelper::program()); };
  env.start_tunnel = loopback_tunnel;
  env.listing_pause = 10ms;
  env.server_stop_wait = kTestStopWait;
  // Short, so a stalled link-service call ends soon; a test that reads a huge reply sets its own.
  env.link_timeout = 4s;
  return env;
}

class NetworkStagesTest : public ::testing::Test {
 protected:
  vt::test::TempTree temp;
  vt::test::ScopedEnv env;
  void SetUp() override { env.set("TMPDIR", temp.path().string()); }

  static SelftestOptions options(bool lan, bool public_link, bool stable_link = false) {
    SelftestOptions o;
    o.lan = lan;
    o.public_link = public_link;
    o.stable_link = stable_link;
    return o;
  }

  // Called around the network stages: `before` may change the prepared run; `after` looks at the
  // world right when they have returned, before the main server stops.
  struct Hooks {
    std::function<void(SelftestRun&)> before;
    std::function<void()> after;
  };

  // The network stages alone on a prepared run.
  SelftestResult run_network(SelftestOptions opts, NetworkEnvironment const& net, Hooks const& hooks = {}) {
    SelftestResult result;
    auto task = [](SelftestOptions opts, std::filesystem::path share, NetworkEnvironment const& net,
                   Hooks const& hooks, SelftestResult& result) -> awaitable<void> {
      SelftestRun run;
      run.start = std::chrono::steady_clock::now();
      run.options = opts;
      run.pid = platform::current_process_id();
      co_await prepare_run(run, share);
      if (hooks.before) hooks.before(run);
      co_await run_network_stages(run, net);
      if (hooks.after) hooks.after();
      co_await stop_main_server(run);
      result = assemble_result(run);
    };
    run_task(task(opts, temp.path() / "share", net, hooks, result));
    return result;
  }
};

// Answers every request with 503 for the first `failures` ones, then with a 200 listing that
// names the marker file. Runs on the caller's run time until that ends.
struct FlakyListing {
  int failures = 0;
  int requests = 0;
  std::uint16_t port = 0;
};

inline awaitable<void> answer_one(std::shared_ptr<FlakyListing> state, asio::ip::tcp::socket socket) {
  namespace http = boost::beast::http;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_error, n] = co_await http::async_read(socket, buffer, request, asio::as_tuple(use_awaitable));
  if (read_error) co_return;
  bool const fails = state->requests++ < state->failures;
  http::response<http::string_body> reply{fails ? http::status::service_unavailable : http::status::ok, 11};
  reply.body() = fails ? "edge not ready" : "<a href=\"selftest-marker.txt\">selftest-marker.txt</a>";
  reply.prepare_payload();
  reply.keep_alive(false);
  co_await http::async_write(socket, reply, asio::as_tuple(use_awaitable));
}

inline awaitable<void> serve_flaky(std::shared_ptr<FlakyListing> state,
                                   std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(use_awaitable));
    if (error) co_return;
    asio::co_spawn(acceptor->get_executor(), answer_one(state, std::move(socket)), asio::detached);
  }
}

inline std::shared_ptr<FlakyListing> start_flaky_listing(asio::any_io_executor ex, int failures) {
  auto state = std::make_shared<FlakyListing>();
  state->failures = failures;
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      ex, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  state->port = acceptor->local_endpoint().port();
  asio::co_spawn(ex, serve_flaky(state, acceptor), asio::detached);
  return state;
}

}  // namespace vt::selftest::test
