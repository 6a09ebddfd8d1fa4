#pragma once
// A share engine on its own run time with a recording desktop, the fake tunnel helper as the
// bundled helper, a private data folder and waits shortened to milliseconds.
#include "share/engine/recording_desktop.hpp"
#include "share/share_runtime.hpp"
#include "share/start_sharing.hpp"
#include "share/stop_sharing.hpp"
#include "support/eventually.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace vt::share::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline ShareTimings fast_timings() {
  ShareTimings t;
  // The fake prints its URL and registration at once, but a loaded sanitizer build may take
  // seconds to start it; a test whose helper must fail to give one sets a short wait itself.
  t.tunnel = {2min, 2min, 20ms};
  t.tunnel_stop_settle = 20ms;
  t.server_stop_wait = 1s;
  // The fake link service answers every call; a test of a stalled call shortens this itself.
  t.link_timeout = 1min;
  t.folder_check = 50ms;
  t.tunnel_check = 50ms;
  t.reconnect_pauses = {20ms, 50ms, 80ms};
  t.expiry_second = 1ms;
  // The mock logind answers every request, however late a loaded machine lets it.
  t.keep_awake_wait = 2min;
  return t;
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool port_answers(std::uint16_t port) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

using vt::test::eventually;

class EngineTest : public ::testing::Test {
 protected:
  vt::test::TempTree temp;
  vt::test::ScopedEnv env;
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::unique_ptr<ShareRuntime> runtime;
  std::shared_ptr<ShareApp> app;
  fs::path folder;

  void SetUp() override {
    for (auto const* dir : {"data", "config", "home", "bin", "res", "share"}) fs::create_directories(temp.path() / dir);
    env.set("XDG_DATA_HOME", (temp.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (temp.path() / "config").string());
    env.set("HOME", (temp.path() / "home").string());
    env.set("PATH", (temp.path() / "bin").string() + ":/usr/bin:/bin");  // tools, but no tunnel helper
    env.set("VANTOREL_LINK_ENDPOINT", "http://127.0.0.1:9");
    // Keep-awake must never reach the machine's own system bus from a test.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (temp.path() / "no-bus").string());
    env.set("FAKE_CLOUDFLARED_SCENARIO", "normal");
    env.set("FAKE_CLOUDFLARED_RECORD", record_path().string());
    env.set("FAKE_CLOUDFLARED_PERIOD_MS", "50");
    fs::create_symlink(VT_FAKE_CLOUDFLARED, helper_path());
    folder = temp.path() / "share";
    std::ofstream(folder / "hello.txt") << "hello";
    desktop->data_dir = data_dir();
    desktop->resources = temp.path() / "res";
    runtime = std::make_unique<ShareRuntime>(3, 2);
    app = runtime->make_app(desktop, fast_timings());
    app->lan_lookup = [] { return std::optional(tunnel::Ipv4::loopback()); };
  }

  void TearDown() override {
    run(stop_share(app));
    runtime->stop();
  }

  fs::path data_dir() const { return temp.path() / "data" / "app.vantorel"; }
  fs::path helper_path() const { return temp.path() / "res" / "cloudflared"; }
  fs::path record_path() const { return temp.path() / "record.txt"; }
  std::string log() const { return vt::test::read_file(data_dir() / "vantorel.log"); }

  // Replaces the bundled helper with a script that waits `delay_s` seconds before running the fake.
  // Each run of it first makes the file spawned_path(), so a test can wait until one has begun.
  void slow_helper(char const* delay_s) { wrap_helper(std::string("/bin/sleep ") + delay_s); }
  // The same, but each run waits until release_helper(): for a test that needs the helper to give
  // its URL only after a step of its own, however slow that step is.
  void held_helper() {
    wrap_helper("while [ ! -e '" + released_path().string() + "' ]; do /bin/sleep 0.01; done");
  }
  void release_helper() const { std::ofstream(released_path()) << ""; }
  fs::path spawned_path() const { return temp.path() / "slow-helper-spawned"; }
  fs::path released_path() const { return temp.path() / "helper-released"; }
  void wrap_helper(std::string const& wait) {
    fs::remove(helper_path());
    std::ofstream(helper_path()) << "#!/bin/sh\n: > '" << spawned_path().string() << "'\n"
                                 << wait << "\nexec '" << VT_FAKE_CLOUDFLARED << "' \"$@\"\n";
    fs::permissions(helper_path(), fs::perms::owner_all);
  }

  // Runs `task` on a strand of the control context and waits for its value.
  template <class T>
  T run(awaitable<T> task, std::chrono::seconds limit = 60s) {
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    asio::co_spawn(asio::make_strand(app->control), std::move(task), [done](std::exception_ptr e, auto... value) {
      if (e)
        done->set_exception(e);
      else
        done->set_value(std::move(value)...);
    });
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return future.get();
  }

  StartAnswer start(ShareOptions options = {}, std::string path = {}) {
    return run(start_sharing(app, path.empty() ? folder.string() : path, options));
  }
  StartShareResult started(ShareOptions options = {}) {
    auto answer = start(options);
    if (auto const* f = std::get_if<tunnel::ShareFailure>(&answer))
      throw std::runtime_error("start failed: " + f->kind + " " + f->message);
    return std::get<StartShareResult>(answer);
  }

  // Runs `f` on the share state under the share lock and answers its value.
  template <class F>
  auto with_state(F f) {
    auto lock = app->state->share_state;
    return run([](std::shared_ptr<ShareLock> lock, F f) -> awaitable<decltype(f(lock->state))> {
      auto guard = co_await lock->mutex.lock();
      co_return f(lock->state);
    }(lock, std::move(f)));
  }
  std::uint64_t generation() {
    return with_state([](ShareState& s) { return s.generation; });
  }
};

}  // namespace vt::share::test
