#include "core/panic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace vt {
namespace {

void report_hook(PanicInfo const& info) {
  std::string const message(info.message.value_or("<none>"));
  std::fprintf(stderr, "hook saw '%s' at %s\n", message.c_str(),
               info.where ? std::to_string(info.where->line()).c_str() : "<nowhere>");
}

void panicking_hook(PanicInfo const&) {
  std::fprintf(stderr, "hook ran\n");
  panic("hook failed too");
}

[[noreturn]] void throw_runtime_error() { throw std::runtime_error("escaped a noexcept function"); }

// Counts hook runs from any thread; the test threads below read it after joining.
std::atomic<int> g_hook_runs{0};
void counting_hook(PanicInfo const&) { ++g_hook_runs; }

class PanicTest : public ::testing::Test {
 protected:
  // Other tests leave pool threads behind; a fresh process per death test is the safe style.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { set_panic_hook(previous_); }
  PanicHook previous_ = set_panic_hook(nullptr);
};

TEST_F(PanicTest, OnTheMainThreadOnlyTheHookReportsThenTheProcessExitsWith101) {
  // The default stderr line must not appear once a hook is installed.
  EXPECT_EXIT(
      {
        set_panic_hook(report_hook);
        panic("the system random generator failed");
      },
      ::testing::ExitedWithCode(101), "^hook saw 'the system random generator failed' at [0-9]+\n$");
}

TEST_F(PanicTest, WithoutAHookTheDefaultLineNamesTheCallSite) {
  EXPECT_EXIT(panic("no hook yet"), ::testing::ExitedWithCode(101),
              "panic at [^\n]*panic_test\\.cpp:[0-9]+:[0-9]+: no hook yet\n");
}

TEST_F(PanicTest, APanicInsideTheHookDoesNotRunTheHookAgain) {
  // Running the hook again would recurse until the stack overflows.
  EXPECT_EXIT(
      {
        set_panic_hook(panicking_hook);
        panic("first");
      },
      ::testing::ExitedWithCode(101), "^hook ran\n$");
}

TEST_F(PanicTest, TerminateIsRoutedToTheHook) {
  EXPECT_EXIT(
      {
        set_panic_hook(report_hook);
        std::thread([]() noexcept { throw_runtime_error(); }).join();
      },
      ::testing::ExitedWithCode(101), "hook saw 'escaped a noexcept function' at <nowhere>\n");
}

TEST_F(PanicTest, OffTheMainThreadThePanicUnwindsOnlyThatThread) {
  g_hook_runs = 0;
  set_panic_hook(counting_hook);
  std::string caught;
  std::thread worker([&] {
    EXPECT_FALSE(on_main_thread());
    try {
      panic("worker gave up");
    } catch (PanicUnwind const& unwind) {
      caught = unwind.message;
    }
  });
  worker.join();
  EXPECT_EQ(caught, "worker gave up");
  EXPECT_EQ(g_hook_runs, 1);
  EXPECT_TRUE(on_main_thread());
}

TEST(PanicHook, SetReturnsThePreviousHook) {
  auto const before = set_panic_hook(report_hook);
  EXPECT_EQ(set_panic_hook(before), &report_hook);
}

}  // namespace
}  // namespace vt
