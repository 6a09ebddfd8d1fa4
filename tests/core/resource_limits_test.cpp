/*
 * Lowers the soft open-file limit to 256, calls raise_open_file_limit, then checks that the soft
 * limit now equals the hard one and that this value was returned.
 */
#include "platform/resource_limits.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace vt {
namespace {

TEST(ResourceLimits, RaisesTheSoftDescriptorLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit const lowered{256, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = platform::raise_open_file_limit();
  // The limit is read and restored before any assertion, so a failed check still leaves the
  // process limit as it was found.
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(raised);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(*raised, static_cast<std::uint64_t>(saved.rlim_max));
}

}  // namespace
}  // namespace vt
