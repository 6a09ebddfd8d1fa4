// vt-desktop-demo: the desktop layer with a test page and a few commands that misbehave on
// purpose, driven by the GUI tests through WebDriver.
//   echo      answers its arguments
//   fail      rejects with args.message
//   slow      answers {"slept": ms} from another thread after args.ms milliseconds
//   slow_peak the most `slow` calls that were unanswered at once
//   twice     answers "first", then tries "second" and a rejection
//   drop      lets the resolver go unanswered
//   emit      sends args.event with args.payload from another thread
//   counter   increments the managed state and answers its value
//   keep_open sets whether a close request keeps the window (args.keep: bool)
//   exit      ends the program with args.code
// The setup hook fails when VT_DEMO_SETUP_FAILS is set; a tray icon is made when VT_DEMO_TRAY is;
// with VT_DEMO_EXIT=N the program asks to end with code N as soon as its loop runs.
#include "desktop/builder.hpp"
#include "desktop/web_window.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

std::span<vt::desktop::Asset const> gui_test_page_assets();

namespace {

using namespace vt::desktop;
using Json = nlohmann::ordered_json;

// Shared between the loop thread and the threads of `slow` and `emit`.
struct DemoState {
  std::mutex mutex;
  int counter = 0;
  bool keep_open = false;
  std::atomic<int> slow_now{0}, slow_peak{0};  // `slow` calls unanswered now, and at most
};

void detach(std::function<void()> work) { std::thread(std::move(work)).detach(); }

bool handle(App& app, CommandCall& call) {
  auto state = app.state<DemoState>();
  auto const& a = call.args;
  if (call.name == "echo") call.resolver.resolve(a.dump());
  else if (call.name == "fail") call.resolver.reject(Json(a.value("message", "failed")).dump());
  else if (call.name == "slow") {
    int const now = ++state->slow_now;
    for (int peak = state->slow_peak.load(); now > peak && !state->slow_peak.compare_exchange_weak(peak, now);) {
    }
    detach([state, r = call.resolver, ms = a.value("ms", 10)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      --state->slow_now;
      r.resolve(Json{{"slept", ms}}.dump());
    });
  } else if (call.name == "slow_peak") {
    call.resolver.resolve(std::to_string(state->slow_peak.load()));
  }
  else if (call.name == "twice") {
    call.resolver.resolve("\"first\"");
    call.resolver.resolve("\"second\"");
    call.resolver.reject("\"third\"");
  } else if (call.name == "drop") {
  } else if (call.name == "emit") {
    detach([&app, event = a.value("event", ""), payload = a.value("payload", Json()).dump()] {
      (void)app.emit(event, payload);
    });
    call.resolver.resolve("null");
  } else if (call.name == "counter") {
    std::lock_guard lock(state->mutex);
    call.resolver.resolve(std::to_string(++state->counter));
  } else if (call.name == "keep_open") {
    std::lock_guard lock(state->mutex);
    state->keep_open = a.value("keep", false);
    call.resolver.resolve("null");
  } else if (call.name == "exit") {
    app.exit(a.value("code", 0));
    call.resolver.resolve("null");
  } else {
    return false;
  }
  return true;
}

AppConfig demo_config() {
  AppConfig config;
  config.identity = {"Vantorel demo", "0.2.4", "app.vantorel.guitest"};
  config.window.title = "Vantorel demo";
  config.window.width = 460;
  config.window.height = 640;
  config.window.min_width = 420;
  config.window.min_height = 560;
  config.assets = gui_test_page_assets();
  config.grant = {"event:listen", "event:unlisten", "event:emit", "opener:open_url", "window:show",
                  "window:hide", "window:close", "dialog:message"};
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_web_engine_environment();
  auto built = AppBuilder()
                   .single_instance([](App& app, std::vector<std::string> const& args, std::string const&) {
                     (void)app.emit("demo://second-instance", Json(args).dump());
                   })
                   .dialogs()
                   .opener()
                   .manage(std::make_shared<DemoState>())
                   .on_command(handle)
                   .setup([](App& app) -> vt::Result<void> {
                     if (std::getenv("VT_DEMO_SETUP_FAILS")) return vt::fail("setup refused on request");
                     if (char const* code = std::getenv("VT_DEMO_EXIT"))
                       app.post([&app, n = std::atoi(code)] { app.exit(n); });
                     if (std::getenv("VT_DEMO_TRAY"))
                       return app.create_tray({.id = "main", .tooltip = "Vantorel demo", .menu = {{"quit", "Quit"}}, .menu_on_left_click = false, .with_default_icon = true, .on_event = {}});
                     return {};
                   })
                   .on_tray_menu([](App& app, std::string const& id) {
                     if (id == "quit") app.exit(0);
                   })
                   .on_window_event([](App& app, Window& window, WindowEvent& event) {
                     auto state = app.state<DemoState>();
                     std::lock_guard lock(state->mutex);
                     if (event.kind == WindowEvent::Kind::close_requested && state->keep_open) {
                       event.prevent_close = true;
                       (void)window.hide();
                     }
                   })
                   .build(demo_config(), std::vector<std::string>(argv, argv + argc));
  if (!built) {
    std::fprintf(stderr, "vt-desktop-demo: %s\n", built.error().text.c_str());
    return 3;
  }
  return run(std::move(*built));
}
