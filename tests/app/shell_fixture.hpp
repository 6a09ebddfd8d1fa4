#pragma once
// The shell over a recording desktop: a real share engine on a small run time of its own, the
// desktop port attached to the fake application, private data and config folders. The test's
// thread plays the event loop: calls are dispatched there and posted work is pumped there.
#include "app/command_dispatch.hpp"
#include "app/desktop_port.hpp"
#include "app/fake_desktop_app.hpp"
#include "app/shell_context.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"
#include "desktop/resolver_sink.hpp"
#include "share/share_runtime.hpp"
#include "support/read_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vt::app::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(Answer const&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, Answer const& a) {
  return os << (a.ok ? "ok " : "error ") << a.json;
}

// The answer of one call as the bridge would see it. Thread-safety: guarded by its mutex.
class AnswerBox {
 public:
  void set(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::optional<Answer> get() {
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::optional<Answer> answer_;
};

// A resolver whose answer lands in `box` (which it keeps alive).
inline desktop::Resolver resolver_into(std::shared_ptr<AnswerBox> box) {
  return desktop::Resolver(std::make_shared<desktop::Resolver::Sink>(
      [box](bool ok, std::string json) { box->set(Answer{ok, std::move(json)}); }));
}

class ShellTest : public ::testing::Test {
 protected:
  vt::test::TempTree temp;
  vt::test::ScopedEnv env;
  FakeDesktopApp app;
  std::shared_ptr<AppDesktopPort> port = std::make_shared<AppDesktopPort>();
  share::ShareRuntime runtime{2, 1};  // after the fake: its threads end before the fake goes
  std::shared_ptr<ShellContext> ctx;

  void SetUp() override {
    for (auto const* dir : {"data", "config", "home"}) fs::create_directories(temp.path() / dir);
    env.set("XDG_DATA_HOME", (temp.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (temp.path() / "config").string());
    env.set("HOME", (temp.path() / "home").string());
    // Keep-awake must never reach the machine's own system bus from a test.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (temp.path() / "no-bus").string());
    app.data_dir = data_dir();
    port->attach(app);
    ctx = std::make_shared<ShellContext>(ShellContext{runtime.make_app(port), port});
    app.manage<ShellContext>(ctx);
    app.manage<share::AppState>(ctx->share->state);
  }

  void TearDown() override { runtime.stop(); }

  fs::path data_dir() const { return temp.path() / "data" / "app.vantorel"; }
  fs::path prefs_file() const { return data_dir() / "prefs.json"; }
  fs::path log_file() const { return data_dir() / "vantorel.log"; }
  fs::path autostart_file() const { return temp.path() / "config" / "autostart" / "app.vantorel.desktop"; }
  Json saved_prefs() const { return Json::parse(vt::test::read_file(prefs_file())); }

  // Hands one call to the dispatcher; `handled` is its return value.
  struct Dispatched {
    bool handled = false;
    bool answered_on_return = false;  // before the dispatcher gave the call back
    std::shared_ptr<AnswerBox> box;
  };
  Dispatched dispatch(std::string name, Json args = Json::object()) {
    auto box = std::make_shared<AnswerBox>();
    desktop::CommandCall call{std::move(name), std::move(args), resolver_into(box)};
    bool const handled = dispatch_command(app, call);
    return {handled, call.resolver.answered(), box};
  }

  // Dispatches and pumps the loop until the call is answered.
  Answer call(std::string name, Json args = Json::object()) {
    auto d = dispatch(std::move(name), std::move(args));
    EXPECT_TRUE(d.handled);
    EXPECT_TRUE(app.pump_until([&] { return d.box->get().has_value(); }));
    return d.box->get().value_or(Answer{false, "<no answer>"});
  }

  // Takes the share lock in a task of its own and keeps it until `release` (one control thread
  // waits meanwhile).
  struct HeldShareLock {
    std::promise<void> release_promise;
    bool released = false;
    void release() {
      if (!std::exchange(released, true)) release_promise.set_value();
    }
    ~HeldShareLock() { release(); }  // a failed test never leaves a control thread waiting
  };
  std::unique_ptr<HeldShareLock> hold_share_lock() {
    auto held = std::make_unique<HeldShareLock>();
    std::promise<void> taken;
    auto released = held->release_promise.get_future().share();
    auto hold = [](auto lock, std::shared_future<void> released, std::promise<void>& taken) -> awaitable<void> {
      auto guard = co_await lock->mutex.lock();
      taken.set_value();
      released.wait();
    };
    asio::co_spawn(ctx->share->control, hold(ctx->share->state->share_state, released, taken), asio::detached);
    taken.get_future().wait();
    return held;
  }

  static Answer ok(std::string json) { return {true, std::move(json)}; }
  static Answer error(std::string_view text) { return {false, Json(text).dump()}; }
};

}  // namespace vt::app::test
