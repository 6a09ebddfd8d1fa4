// The engine's desktop port over the application: tooltip changes wait for the loop, and nothing
// waits for a loop that has ended.
#include "app/shell_fixture.hpp"
#include "app/tray_window.hpp"

#include <atomic>
#include <thread>

namespace vt::app::test {
namespace {

using DesktopPortTest = ShellTest;

TEST_F(DesktopPortTest, TooltipIsAppliedOnTheLoopThenReported) {
  ASSERT_TRUE(setup_app(app, std::vector<std::string>{}));
  std::atomic<bool> applied{false};
  std::thread([&] { port->set_tray_tooltip("Vantorel · busy", [&] { applied = true; }); }).join();
  EXPECT_FALSE(applied);  // not before the loop's turn
  EXPECT_TRUE(app.trays.at("main").tooltips.empty());
  ASSERT_TRUE(app.pump_until([&] { return applied.load(); }));
  EXPECT_EQ(app.trays.at("main").tooltips, std::vector<std::string>{"Vantorel · busy"});
}

TEST_F(DesktopPortTest, TooltipCompletesWithoutATrayOrALoop) {
  std::atomic<int> applied{0};
  port->set_tray_tooltip("no tray yet", [&] { ++applied; });
  ASSERT_TRUE(app.pump_until([&] { return applied == 1; }));

  app.set_drop_posts(true);  // the loop ended with the work still queued
  port->set_tray_tooltip("dropped", [&] { ++applied; });
  EXPECT_EQ(applied, 2);

  port->detach();
  port->set_tray_tooltip("detached", [&] { ++applied; });
  EXPECT_EQ(applied, 3);
}

TEST_F(DesktopPortTest, EventsAndExitReachTheAppUntilDetached) {
  port->emit_event("share://upload", R"({"count":1})");
  port->request_exit(0);
  port->emit_event("share://stopped", "null");  // after the exit request: nobody listens
  EXPECT_EQ(app.events_seen(), (std::vector<std::pair<std::string, std::string>>{{"share://upload", R"({"count":1})"}}));
  EXPECT_EQ(app.exit_seen(), 0);
  // The data folder outlives the loop: a task ending late may still save prefs.json.
  EXPECT_EQ(port->app_data_dir(), data_dir());
}

}  // namespace
}  // namespace vt::app::test
