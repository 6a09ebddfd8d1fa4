// Permits taken at once, and the wait for one a holder gives up: the permit goes to the waiter,
// never to a newcomer, and a wait that ends without it (its bound, a cancellation, a task dropped
// unresumed) loses no permit.
#include "core/permit_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

namespace vt {
namespace {

using namespace std::chrono_literals;
using Permit = PermitPool::Permit;

// The waiter's result: unset while it waits.
using Outcome = std::optional<std::optional<Permit>>;

awaitable<void> wait_given(std::shared_ptr<PermitPool> pool, std::chrono::milliseconds bound, Outcome& got) {
  got = co_await pool->acquire_given_way(bound);
}

// A wait that its own request gives up on before any permit comes back.
awaitable<void> wait_given_up(std::shared_ptr<PermitPool> pool, Outcome& got) {
  using namespace asio::experimental::awaitable_operators;
  auto const ex = co_await asio::this_coro::executor;
  auto raced = co_await (pool->acquire_given_way(1h) || asio::post(ex, use_awaitable));
  got = raced.index() == 0 ? std::move(std::get<0>(raced)) : std::nullopt;
}

// A holder asked to give way: it agrees or not, and counts the times it was asked.
Permit holder(PermitPool& pool, bool agrees, int& asked) {
  auto permit = pool.try_acquire();
  EXPECT_TRUE(permit);
  permit->give_way_by([agrees, &asked] {
    ++asked;
    return agrees;
  });
  return std::move(*permit);
}

TEST(PermitPool, APermitGivenUpGoesToItsWaiterAcrossThreads) {
  asio::io_context io;
  auto pool = PermitPool::create(3);
  int refusals = 0, agreements = 0;
  Permit keeps = holder(*pool, false, refusals);
  Permit gives = holder(*pool, true, agreements);
  auto silent = pool->try_acquire();  // a holder without a hook is never asked
  ASSERT_TRUE(silent);
  EXPECT_FALSE(pool->try_acquire());

  Outcome waiter, latecomer;
  asio::co_spawn(io, wait_given(pool, 1h, waiter), asio::detached);
  io.poll();
  EXPECT_FALSE(waiter) << "no permit came back yet";
  EXPECT_EQ(agreements, 1);
  // The holder that agreed is not asked again; the other refuses: none for a second newcomer.
  asio::co_spawn(io, wait_given(pool, 1h, latecomer), asio::detached);
  io.poll();
  ASSERT_TRUE(latecomer);
  EXPECT_FALSE(*latecomer);
  EXPECT_EQ(agreements, 1);
  EXPECT_EQ(refusals, 2);

  bool newcomer_got_it = true;
  std::thread releaser([&, gives = std::move(gives)]() mutable {
    gives.release();
    newcomer_got_it = pool->try_acquire().has_value();
  });
  io.restart();
  io.run();  // until the waiter has its permit
  releaser.join();
  EXPECT_FALSE(newcomer_got_it) << "the permit given up went to a newcomer";
  ASSERT_TRUE(waiter && *waiter);
  EXPECT_EQ(pool->available(), 0);
  waiter->reset();
  EXPECT_EQ(pool->available(), 1);
}

// However a wait ends without its permit, the permit its holder gives back later returns to the
// pool, and nothing is left behind that a release would touch.
TEST(PermitPool, AWaitThatEndsWithoutItsPermitLosesNone) {
  enum class End { bound, cancelled, dropped_unresumed };
  struct Case {
    char const* name;
    End end;
  };
  constexpr std::array<Case, 3> cases = {{
      {"its bound passed", End::bound},
      {"its request gave up", End::cancelled},
      {"its task was dropped without resuming", End::dropped_unresumed},
  }};
  for (auto const& [name, end] : cases) {
    SCOPED_TRACE(name);
    auto pool = PermitPool::create(1);
    int asked = 0;
    Permit gives = holder(*pool, true, asked);
    Outcome got;
    {
      asio::io_context io;
      if (end == End::bound) asio::co_spawn(io, wait_given(pool, 1ms, got), asio::detached);
      if (end == End::cancelled) asio::co_spawn(io, wait_given_up(pool, got), asio::detached);
      if (end == End::dropped_unresumed) {
        asio::co_spawn(io, wait_given(pool, 1h, got), asio::detached);
        io.poll();
        EXPECT_EQ(asked, 1) << "the waiter never asked";
      } else {
        io.run();
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
      }
    }
    EXPECT_EQ(asked, 1);
    gives.release();
    EXPECT_EQ(pool->available(), 1);
    EXPECT_TRUE(pool->try_acquire());
  }
}

}  // namespace
}  // namespace vt
