#include "share/keep_awake.hpp"

#include "support/mock_logind.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

namespace vt::share {
namespace {

using namespace std::chrono_literals;
using test::MockLogind;

constexpr char kOurInhibitor[] = "sleep:idle|Vantorel|Sharing a folder|block";

// Every test leaves no keep-awake thread holding a request behind it.
class KeepAwake : public ::testing::Test {
 protected:
  void TearDown() override {
    release_keep_awake();
    EXPECT_TRUE(logind.wait_for_inhibitors(0));
  }
  MockLogind logind;
};

TEST_F(KeepAwake, RequestHeldFromStartUntilRelease) {
  release_keep_awake();  // without a thread: nothing to do
  EXPECT_TRUE(logind.inhibitors().empty());

  start_keep_awake();
  // The start returns only after the request is made.
  EXPECT_EQ(logind.inhibitors(), std::vector<std::string>{kOurInhibitor});

  auto const before = std::chrono::steady_clock::now();
  release_keep_awake();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);  // does not wait for the thread
  EXPECT_TRUE(logind.wait_for_inhibitors(0));
}

TEST_F(KeepAwake, TwoStartsLeaveOneRequest) {
  start_keep_awake();
  start_keep_awake();
  EXPECT_EQ(logind.inhibitors().size(), 1u);
  EXPECT_FALSE(logind.wait_for_inhibitors(2, 300ms));
  release_keep_awake();
  EXPECT_TRUE(logind.wait_for_inhibitors(0));
}

TEST_F(KeepAwake, ReleaseThenStartAtOnceStaysInhibited) {
  start_keep_awake();
  release_keep_awake();
  start_keep_awake();
  // The new thread's request is in before the start returns, whatever the old thread is doing.
  EXPECT_GE(logind.inhibitors().size(), 1u);
  EXPECT_TRUE(logind.wait_for_inhibitors(1));
  EXPECT_FALSE(logind.wait_for_inhibitors(0, 300ms));
}

TEST_F(KeepAwake, ThreadThatCannotStartLeavesNothingBehind) {
  start_keep_awake([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_TRUE(logind.inhibitors().empty());
  // Neither the lock nor a sender for a thread that never ran stays behind: the next start works.
  start_keep_awake();
  EXPECT_EQ(logind.inhibitors().size(), 1u);
}

TEST(KeepAwakeWithoutLogind, StartAndReleaseGoOnWithoutAHang) {
  for (auto logind : {MockLogind::Logind::none, MockLogind::Logind::bare}) {
    SCOPED_TRACE(static_cast<int>(logind));
    MockLogind bus(logind);
    if (logind == MockLogind::Logind::bare)
      bus.add_method("Inhibit", "ssss", "h",
                     "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
    auto const before = std::chrono::steady_clock::now();
    start_keep_awake();
    start_keep_awake();
    release_keep_awake();
    // A hang here is a bus call sitting out its 25 s timeout; a busy machine may take a second.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  }
}

}  // namespace
}  // namespace vt::share
