#include "core/panic.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace vt {
namespace {

void report_hook(std::string_view message, std::source_location const& where) {
  std::fprintf(stderr, "hook saw '%.*s' from line %u\n", static_cast<int>(message.size()), message.data(),
               static_cast<unsigned>(where.line()));
}

void panicking_hook(std::string_view, std::source_location const&) { panic("hook failed too"); }

class PanicTest : public ::testing::Test {
 protected:
  // Other tests leave pool threads behind; a fresh process per death test is the safe style.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PanicTest, ReportsTheCallSiteThenRunsTheHookThenAborts) {
  EXPECT_EXIT(
      {
        set_panic_hook(report_hook);
        panic("the system random generator failed");
      },
      ::testing::KilledBySignal(SIGABRT),
      "panic at [^\n]*panic_test\\.cpp:[0-9]+:[0-9]+: the system random generator failed\n"
      "hook saw 'the system random generator failed' from line [0-9]+");
}

TEST_F(PanicTest, APanicInsideTheHookDoesNotRunTheHookAgain) {
  // Running the hook again would recurse until the stack overflows instead of aborting.
  EXPECT_EXIT(
      {
        set_panic_hook(panicking_hook);
        panic("first");
      },
      ::testing::KilledBySignal(SIGABRT),
      "panic at [^\n]*: first\npanic at [^\n]*: hook failed too\n");
}

TEST(PanicHook, SetReturnsThePreviousHook) {
  auto const before = set_panic_hook(report_hook);
  EXPECT_EQ(set_panic_hook(before), &report_hook);
}

}  // namespace
}  // namespace vt
