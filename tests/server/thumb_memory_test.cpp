// The memory shared by decodes: who is granted at once, who waits, in what order the waiters
// go, and that a wait given up, a grant dropped or a stop leaves nothing held.
#include "server/image_memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vt::server {
namespace {

using namespace asio::experimental::awaitable_operators;

using GrantSlot = std::optional<std::optional<MemoryGrant>>;

// A task's wait for `bytes`, its grant landing in `out`. What the task needs comes in as
// parameters, which its frame keeps.
awaitable<void> reserve_into(std::shared_ptr<DecodeMemoryPool> pool, std::uint64_t bytes, GrantSlot& out) {
  out = co_await pool->reserve(bytes);
}

// A pool of 100 bytes, its waits run as tasks on one io_context driven by the test.
struct PoolFixture {
  std::shared_ptr<DecodeMemoryPool> pool = std::make_shared<DecodeMemoryPool>(100);
  asio::io_context io;

  // Starts a wait for `bytes` whose grant lands in `out`.
  void wait_for(std::uint64_t bytes, GrantSlot& out) {
    asio::co_spawn(io, reserve_into(pool, bytes, out), asio::detached);
    io.poll();
  }
  void settle() {
    io.restart();
    io.poll();
  }
};

TEST(ThumbMemory, SmallDecodesPassAWaiterOnlyWhereItCanStillStart) {
  PoolFixture f;
  auto big = f.pool->try_reserve(80);
  ASSERT_TRUE(big);
  GrantSlot second;
  f.wait_for(90, second);
  EXPECT_FALSE(second);
  EXPECT_EQ(f.pool->waiting(), 1u);

  struct Case {
    std::uint64_t bytes;
    bool granted;
    char const* why;
  };
  constexpr Case cases[] = {
      {101, false, "more than the whole pool"},
      {11, false, "more than the waiter leaves beside itself"},
      {10, true, "fits beside the waiter's need once the first decode ends"},
      {1, false, "what passed the waiter already fills the room it leaves"},
  };
  std::vector<MemoryGrant> held;
  for (auto const& [bytes, granted, why] : cases) {
    SCOPED_TRACE(why);
    auto g = f.pool->try_reserve(bytes);
    EXPECT_EQ(g.has_value(), granted);
    if (g) held.push_back(std::move(*g));
  }
  EXPECT_EQ(f.pool->used(), 90u);

  big.reset();  // the waiter starts beside what passed it
  f.settle();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->bytes(), 90u);
  EXPECT_EQ(f.pool->used(), 100u);
  EXPECT_EQ(f.pool->waiting(), 0u);
  second.reset();
  held.clear();
  EXPECT_EQ(f.pool->used(), 0u);
  EXPECT_EQ(f.pool->peak(), 100u);
}

// Waiters go in their order of arrival, a later one first only where it fits beside the oldest.
TEST(ThumbMemory, WaitersAreGrantedInOrderOrBesideTheOldest) {
  PoolFixture f;
  auto first = f.pool->try_reserve(100);
  GrantSlot a, b, c;
  f.wait_for(70, a);
  f.wait_for(50, b);  // would not fit beside a
  f.wait_for(30, c);  // fits beside a
  EXPECT_EQ(f.pool->waiting(), 3u);
  first.reset();
  f.settle();
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(c && *c);
  EXPECT_FALSE(b);
  a.reset();  // c still holds 30: 50 fit beside it
  f.settle();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(f.pool->used(), 80u);
}

TEST(ThumbMemory, AGivenUpWaitStopsHoldingOthersBack) {
  PoolFixture f;
  auto first = f.pool->try_reserve(60);
  asio::steady_timer give_up(f.io, std::chrono::hours(1));
  bool gave_up = false;
  auto race = [](std::shared_ptr<DecodeMemoryPool> pool, asio::steady_timer& give_up, bool& gave_up) -> awaitable<void> {
    auto raced = co_await (pool->reserve(90) || give_up.async_wait(asio::as_tuple(use_awaitable)));
    gave_up = raced.index() == 1;
  };
  asio::co_spawn(f.io, race(f.pool, give_up, gave_up), asio::detached);
  f.io.poll();
  EXPECT_EQ(f.pool->waiting(), 1u);
  EXPECT_FALSE(f.pool->try_reserve(30));  // it would delay the waiter
  give_up.cancel();
  f.io.run();
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(f.pool->waiting(), 0u);
  EXPECT_TRUE(f.pool->try_reserve(30));
  EXPECT_EQ(f.pool->used(), 60u);  // the grant above was a temporary, given back
}

TEST(ThumbMemory, CloseEndsEveryWaitWithoutMemory) {
  PoolFixture f;
  auto first = f.pool->try_reserve(100);
  GrantSlot a, b, later;
  f.wait_for(50, a);
  f.wait_for(100, b);
  f.pool->close();
  f.settle();
  f.wait_for(1, later);
  f.settle();
  for (auto* w : {&a, &b, &later}) {
    ASSERT_TRUE(*w);
    EXPECT_FALSE(**w);
  }
  EXPECT_EQ(f.pool->waiting(), 0u);
  first.reset();
  EXPECT_EQ(f.pool->used(), 0u);
}

// A task destroyed while it waits (its context goes at a stop) leaves no place behind, and a
// grant that reached it unused goes back.
TEST(ThumbMemory, DestroyedWaitersLeaveNothingHeld) {
  auto pool = std::make_shared<DecodeMemoryPool>(100);
  auto first = pool->try_reserve(100);
  GrantSlot never_filled[2];
  {
    asio::io_context io;
    asio::co_spawn(io, reserve_into(pool, 40, never_filled[0]), asio::detached);
    asio::co_spawn(io, reserve_into(pool, 60, never_filled[1]), asio::detached);
    io.poll();
    EXPECT_EQ(pool->waiting(), 2u);
    first.reset();  // both granted; neither task runs again
    EXPECT_EQ(pool->used(), 100u);
  }
  EXPECT_EQ(pool->waiting(), 0u);
  EXPECT_EQ(pool->used(), 0u);
}

}  // namespace
}  // namespace vt::server
