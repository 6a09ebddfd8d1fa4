// Joins the blocking pool while the test program is still whole, as the program entry does after
// a self-test: left to the exit-time destructors, the pool's threads would end after OpenSSL's own
// clean-up, and their per-thread random generator state would show up as leaked.
#include "core/blocking.hpp"

#include <gtest/gtest.h>

namespace {

class JoinBlockingPool : public ::testing::Environment {
 public:
  void TearDown() override { vt::blocking_pool().join(); }
};

[[maybe_unused]] ::testing::Environment* const kJoin = ::testing::AddGlobalTestEnvironment(new JoinBlockingPool);

}  // namespace
