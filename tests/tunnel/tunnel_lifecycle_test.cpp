// A running helper: its watchdog, stop_tunnel and a dropped handle, through the fake helper.
#include "support/eventually.hpp"
#include "tunnel/fake_helper.hpp"
#include "tunnel/tunnel_helper.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vt::tunnel {
namespace {

using namespace std::chrono_literals;
using test::FakeHelper;
using test::run_task;
using Clock = std::chrono::steady_clock;

using test::kPatientTunnel;

// Starts the fake; on failure records it and answers none.
awaitable<std::optional<TunnelHandle>> start_fake(TunnelTimings timings = kPatientTunnel) {
  auto const program = FakeHelper::program();
  auto started = co_await start_quick_tunnel(program, 8080, timings);
  if (!started) {
    ADD_FAILURE() << "start failed: " << started.error().text;
    co_return std::nullopt;
  }
  co_return std::move(*started);
}

// The helper writes a log line every 5 ms with the default SIGPIPE action: if the pipes were closed
// after the start, it would die at its next line and the watchdog would raise `exited`. The test
// waits until the helper has written dozens of lines past its start, however late a busy machine
// runs it, so that a closed pipe has had its chance to kill it.
TEST(RunningTunnel, HelperOutputKeepsBeingDrainedSoTheHelperStaysUp) {
  for (auto scenario : {"normal", "invalid-utf8", "huge-line", "flood"}) {
    SCOPED_TRACE(scenario);
    FakeHelper fake(scenario);
    run_task([](FakeHelper& fake) -> awaitable<void> {
      auto handle = co_await start_fake();
      if (!handle) co_return;
      int const pid = fake.record().pid();
      long long const at_start = test::bytes_written_by(pid);
      EXPECT_GT(at_start, 0);
      bool const wrote_on = co_await test::written_within(pid, at_start + 4096, 50s);
      EXPECT_TRUE(wrote_on) << "the helper stopped writing after the start";
      EXPECT_FALSE(handle->exited->load());
      EXPECT_TRUE(test::process_exists(pid));
    }(fake));
    EXPECT_FALSE(test::process_exists(fake.record().pid()));  // the dropped run time took it along
  }
}

// The watchdog's own checks are an hour apart: only the stop can make it kill and reap the helper,
// however long a busy machine takes to run it.
TEST(RunningTunnel, StopKillsTheHelperPausesAndLeavesExitedDown) {
  FakeHelper fake("never-exit");  // deaf to SIGTERM
  fake.set("FAKE_CLOUDFLARED_SHOW_URL", "1");
  constexpr TunnelTimings timings{kPatientTunnel.url_wait, kPatientTunnel.registration_wait, 1h};
  run_task([](FakeHelper& fake, TunnelTimings timings) -> awaitable<void> {
    auto handle = co_await start_fake(timings);
    if (!handle) co_return;
    auto const exited = handle->exited;
    auto const pid = fake.record().pid();
    EXPECT_TRUE(test::process_exists(pid));
    co_await test::sleep_for(100ms);  // mostly past the watchdog's first look: its next is an hour away
    auto const begin = Clock::now();
    co_await stop_tunnel(std::move(*handle));
    EXPECT_GE(Clock::now() - begin, kStopSettle);
    bool const gone = co_await test::gone_within(pid, 50s);
    EXPECT_TRUE(gone);
    co_await test::sleep_for(100ms);
    EXPECT_FALSE(exited->load());
  }(fake, timings));
}

TEST(RunningTunnel, DroppingTheHandleKillsTheHelper) {
  FakeHelper fake("normal");
  run_task([](FakeHelper& fake) -> awaitable<void> {
    std::shared_ptr<std::atomic<bool>> exited;
    {
      auto handle = co_await start_fake();
      if (!handle) co_return;
      exited = handle->exited;
    }
    bool const gone = co_await test::gone_within(fake.record().pid(), 50s);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(exited->load());
  }(fake));
}

TEST(RunningTunnel, HelperEndingOnItsOwnRaisesExitedWithinAWatchPeriod) {
  FakeHelper fake("normal");
  fake.set("FAKE_CLOUDFLARED_EXIT_AFTER_MS", "100");
  constexpr TunnelTimings timings{kPatientTunnel.url_wait, kPatientTunnel.registration_wait, 50ms};
  run_task([](FakeHelper& fake, TunnelTimings timings) -> awaitable<void> {
    auto handle = co_await start_fake(timings);
    if (!handle) co_return;
    EXPECT_FALSE(handle->exited->load());
    // Its own exit 100 ms after registering can take far longer on a loaded machine: the bound is
    // for a watchdog that never looks, not for the scheduler.
    bool const raised = co_await test::raised_within(handle->exited, 50s);
    EXPECT_TRUE(raised);
    EXPECT_FALSE(test::process_exists(fake.record().pid()));  // reaped by the watchdog
    // Stopping a helper that is gone still pauses and returns normally.
    auto const begin = Clock::now();
    co_await stop_tunnel(std::move(*handle), 50ms);
    EXPECT_GE(Clock::now() - begin, 50ms);
  }(fake, timings));
}

// Whatever way our process ends, the kernel's parent-death signal takes the helper along.
TEST(RunningTunnel, HelperDiesWithOurProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this test's record path
  FakeHelper fake("never-exit");  // silent after its URL: no broken pipe can end it
  fake.set("FAKE_CLOUDFLARED_SHOW_URL", "1");
  EXPECT_EXIT(
      {
        run_task([]() -> awaitable<void> {
          auto handle = co_await start_fake();
          if (handle) std::_Exit(7);  // no destructor, no stop: only the kernel is left to act
        });
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(7), "");
  auto const pid = fake.record().pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::eventually([pid] { return !test::process_running(pid); }, 1min));
}

// The windowed program runs the tasks on several threads.
TEST(RunningTunnel, StartAndStopOnAMultiThreadedRunTime) {
  FakeHelper fake("flood");
  asio::io_context ctx;
  std::atomic<bool> done{false};
  std::string url;
  auto task = [](std::string& url, std::atomic<bool>& done) -> awaitable<void> {
    auto handle = co_await start_fake();
    if (handle) {
      url = handle->url;
      co_await test::sleep_for(100ms);
      co_await stop_tunnel(std::move(*handle), 100ms);
    }
    done = true;
  };
  asio::co_spawn(ctx, task(url, done), [&](std::exception_ptr) { ctx.stop(); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run_for(2min); });  // a hang guard
  for (auto& t : threads) t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(url, fake.record().one("url"));
}

}  // namespace
}  // namespace vt::tunnel
