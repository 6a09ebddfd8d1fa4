#include "core/byte_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vt {
namespace {

using Grant = ByteBudget::Grant;

// Waits for `bytes`, notes how many were granted, and gives them back.
awaitable<void> acquire_once(std::shared_ptr<ByteBudget> budget, std::size_t bytes, std::size_t& got) {
  Grant const g = co_await budget->acquire(bytes);
  got = g.bytes();
}

TEST(ByteBudget, GrantsWithinCapacityAndTakesBytesBackOnRelease) {
  auto budget = ByteBudget::create(100);
  Grant a = budget->try_acquire(60);
  ASSERT_TRUE(a);
  EXPECT_FALSE(budget->try_acquire(41));
  Grant b = budget->try_acquire(40);
  ASSERT_TRUE(b);
  EXPECT_EQ(budget->in_use(), 100u);
  a.release();
  Grant moved = std::move(b);
  EXPECT_EQ(budget->in_use(), 40u);
  { Grant c = budget->try_acquire(60); EXPECT_TRUE(c); }
  EXPECT_EQ(budget->in_use(), 40u);
  EXPECT_EQ(budget->peak(), 100u);
}

// Waiters are served in arrival order; a late small request neither jumps the queue with
// try_acquire nor is served before an earlier, larger wait.
TEST(ByteBudget, WaitsAreServedFirstComeFirstServed) {
  asio::io_context io;
  auto budget = ByteBudget::create(100);
  Grant all = budget->try_acquire(100);
  std::vector<int> order;
  std::vector<Grant> held;
  auto waiter = [](std::shared_ptr<ByteBudget> budget, int id, std::size_t bytes, std::vector<int>& order,
                   std::vector<Grant>& held) -> awaitable<void> {
    Grant g = co_await budget->acquire(bytes);
    EXPECT_EQ(g.bytes(), bytes);
    order.push_back(id);
    held.push_back(std::move(g));
  };
  asio::co_spawn(io, waiter(budget, 1, 80, order, held), asio::detached);
  asio::co_spawn(io, waiter(budget, 2, 10, order, held), asio::detached);
  io.poll();
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(budget->try_acquire(1));  // someone waits

  all.release();
  io.restart();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget->in_use(), 90u);
  EXPECT_LE(budget->peak(), budget->capacity());
}

// A grant grows while the budget can spare the bytes and leave `keep_free`, shrinks at will, and
// a shrink hands the freed bytes to whoever waits.
TEST(ByteBudget, GrantsGrowWithinWhatMustStayFreeAndShrinkToWaiters) {
  asio::io_context io;
  auto budget = ByteBudget::create(100);
  Grant g;
  EXPECT_TRUE(budget->try_resize(g, 30, 50));
  EXPECT_TRUE(g);
  EXPECT_FALSE(budget->try_resize(g, 60, 50)) << "would leave 40 free";
  EXPECT_EQ(g.bytes(), 30u);
  EXPECT_TRUE(budget->try_resize(g, 50, 50));
  EXPECT_TRUE(budget->try_resize(g, 100));
  EXPECT_EQ(budget->in_use(), 100u);

  std::size_t got = 0;
  asio::co_spawn(io, acquire_once(budget, 40, got), asio::detached);
  io.poll();
  Grant other;
  EXPECT_FALSE(budget->try_resize(other, 1)) << "someone waits";
  EXPECT_TRUE(budget->try_resize(g, 60));
  io.restart();
  io.poll();
  EXPECT_EQ(got, 40u);
  EXPECT_TRUE(budget->try_resize(g, 0));
  EXPECT_EQ(budget->in_use(), 0u);
  EXPECT_EQ(budget->peak(), 100u);
}

TEST(ByteBudget, AWaitLargerThanTheCapacityGetsTheWholeBudget) {
  asio::io_context io;
  auto budget = ByteBudget::create(64);
  std::size_t got = 0;
  asio::co_spawn(io, acquire_once(budget, 1000, got), asio::detached);
  io.run();
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(budget->in_use(), 0u);
}

}  // namespace
}  // namespace vt
