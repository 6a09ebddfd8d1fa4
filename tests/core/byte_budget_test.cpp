// The byte budget: who is granted at once, who waits and in what order, how a grant grows and
// shrinks, and that a wait given up, a grant dropped or a close leaves nothing held.
#include "core/byte_budget.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace vt {
namespace {

using namespace asio::experimental::awaitable_operators;

using Grant = ByteBudget::Grant;
// Where a task's wait lands: nothing while it waits, then the grant it ended with (empty when it
// got no bytes).
using GrantSlot = std::optional<Grant>;

// A task's wait for `bytes`, its grant landing in `out`. What the task needs comes in as
// parameters, which its frame keeps.
awaitable<void> acquire_into(std::shared_ptr<ByteBudget> budget, std::size_t bytes, GrantSlot& out) {
  out = co_await budget->acquire(bytes);
}

bool granted(GrantSlot const& slot) { return slot && *slot; }

// A budget of 100 bytes, its waits run as tasks on one io_context driven by the test.
struct BudgetFixture {
  std::shared_ptr<ByteBudget> budget = ByteBudget::create(100);
  asio::io_context io;

  // Starts a wait for `bytes` whose grant lands in `out`.
  void wait_for(std::size_t bytes, GrantSlot& out) {
    asio::co_spawn(io, acquire_into(budget, bytes, out), asio::detached);
    io.poll();
  }
  void settle() {
    io.restart();
    io.poll();
  }
};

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

// A claim made while someone waits, new or a grant that grows, goes at once only where the
// longest waiter could still start once the grants made before it end.
TEST(ByteBudget, ClaimsPassAWaiterOnlyWhereItCanStillStart) {
  BudgetFixture f;
  Grant big = f.budget->try_acquire(80);
  ASSERT_TRUE(big);
  GrantSlot waiter;
  f.wait_for(90, waiter);
  EXPECT_FALSE(waiter);
  EXPECT_EQ(f.budget->waiting(), 1u);

  enum class Claim { fresh, growth };
  struct Case {
    Claim claim;
    std::size_t bytes;
    bool granted;
    char const* why;
  };
  constexpr std::array cases{
      Case{Claim::fresh, 101, false, "more than the whole budget"},
      Case{Claim::fresh, 11, false, "more than the waiter leaves beside itself"},
      Case{Claim::growth, 11, false, "a grant that grows passes the waiter as a new one would"},
      Case{Claim::growth, 5, true, "growth within the room the waiter leaves"},
      Case{Claim::fresh, 6, false, "what passed already takes part of that room"},
      Case{Claim::fresh, 5, true, "fits in what is left of it"},
      Case{Claim::fresh, 1, false, "what passed the waiter fills the room it leaves"},
      Case{Claim::growth, 1, false, "and no grant grows into it either"},
  };
  std::vector<Grant> held;
  for (auto const& [claim, bytes, expected, why] : cases) {
    SCOPED_TRACE(why);
    if (claim == Claim::growth) {
      std::size_t const before = big.bytes();
      EXPECT_EQ(f.budget->try_resize(big, before + bytes), expected);
      EXPECT_EQ(big.bytes(), expected ? before + bytes : before);
    } else {
      Grant g = f.budget->try_acquire(bytes);
      EXPECT_EQ(static_cast<bool>(g), expected);
      if (g) held.push_back(std::move(g));
    }
  }
  EXPECT_EQ(f.budget->in_use(), 90u);

  big.release();  // the waiter starts beside what passed it
  f.settle();
  ASSERT_TRUE(granted(waiter));
  EXPECT_EQ(waiter->bytes(), 90u);
  EXPECT_EQ(f.budget->in_use(), 95u);
  EXPECT_EQ(f.budget->waiting(), 0u);
  waiter.reset();
  held.clear();
  EXPECT_EQ(f.budget->in_use(), 0u);
  EXPECT_EQ(f.budget->peak(), 95u);
}

// Waiters go in their order of arrival, a later one first only where it fits beside the oldest.
TEST(ByteBudget, WaitersAreGrantedInOrderOrBesideTheOldest) {
  struct Case {
    char const* what;
    std::vector<std::size_t> waits;
    std::vector<bool> granted_when_freed;       // the whole budget given back
    std::vector<bool> later_granted_after_the_oldest;  // the others, once the oldest's grant goes too
  };
  Case const cases[] = {
      {"all fit: in order, the small one after the large", {80, 10}, {true, true}, {true}},
      {"the middle one fits only once the oldest ends", {70, 50, 30}, {true, false, true}, {true, true}},
      {"the oldest needs the whole budget: nobody passes it", {100, 1}, {true, false}, {true}},
  };
  for (auto const& [what, waits, first, second] : cases) {
    SCOPED_TRACE(what);
    BudgetFixture f;
    Grant all = f.budget->try_acquire(100);
    std::vector<GrantSlot> slots(waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) f.wait_for(waits[i], slots[i]);
    EXPECT_EQ(f.budget->waiting(), waits.size());
    all.release();
    f.settle();
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(granted(slots[i]), first[i]) << "waiter " << i;
      if (granted(slots[i])) {
        EXPECT_EQ(slots[i]->bytes(), waits[i]);
      }
    }
    slots[0]->release();
    f.settle();
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(granted(slots[i]), second[i - 1]) << "waiter " << i;
    EXPECT_LE(f.budget->peak(), f.budget->capacity());
  }
}

// A grant grows while the budget can spare the bytes and leave `keep_free`, shrinks at will, and
// a shrink hands the freed bytes to whoever waits.
TEST(ByteBudget, GrantsGrowWithinWhatMustStayFreeAndShrinkToWaiters) {
  BudgetFixture f;
  auto const& budget = f.budget;
  Grant g;
  EXPECT_TRUE(budget->try_resize(g, 30, 50));
  EXPECT_TRUE(g);
  EXPECT_FALSE(budget->try_resize(g, 60, 50)) << "would leave 40 free";
  EXPECT_EQ(g.bytes(), 30u);
  EXPECT_TRUE(budget->try_resize(g, 50, 50));
  EXPECT_TRUE(budget->try_resize(g, 100));
  EXPECT_EQ(budget->in_use(), 100u);

  GrantSlot waiter;
  f.wait_for(40, waiter);
  Grant other;
  EXPECT_FALSE(budget->try_resize(other, 1)) << "nothing is free";
  EXPECT_TRUE(budget->try_resize(g, 60));
  f.settle();
  ASSERT_TRUE(granted(waiter));
  EXPECT_EQ(waiter->bytes(), 40u);
  waiter.reset();
  EXPECT_TRUE(budget->try_resize(g, 0));
  EXPECT_EQ(budget->in_use(), 0u);
  EXPECT_EQ(budget->peak(), 100u);
}

TEST(ByteBudget, AWaitLargerThanTheCapacityGetsTheWholeBudget) {
  BudgetFixture f;
  GrantSlot whole;
  f.wait_for(1000, whole);
  ASSERT_TRUE(granted(whole));
  EXPECT_EQ(whole->bytes(), 100u);
  whole.reset();
  EXPECT_EQ(f.budget->in_use(), 0u);
}

TEST(ByteBudget, AGivenUpWaitStopsHoldingOthersBack) {
  BudgetFixture f;
  Grant first = f.budget->try_acquire(60);
  asio::steady_timer give_up(f.io, std::chrono::hours(1));
  bool gave_up = false;
  auto race = [](std::shared_ptr<ByteBudget> budget, asio::steady_timer& give_up, bool& gave_up) -> awaitable<void> {
    auto raced = co_await (budget->acquire(90) || give_up.async_wait(asio::as_tuple(use_awaitable)));
    gave_up = raced.index() == 1;
  };
  asio::co_spawn(f.io, race(f.budget, give_up, gave_up), asio::detached);
  f.io.poll();
  EXPECT_EQ(f.budget->waiting(), 1u);
  EXPECT_FALSE(f.budget->try_acquire(30));  // it would delay the waiter
  give_up.cancel();
  f.io.run();
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(f.budget->waiting(), 0u);
  EXPECT_TRUE(f.budget->try_acquire(30));
  EXPECT_EQ(f.budget->in_use(), 60u);  // the grant above was a temporary, given back
}

// The server's stop closes its budgets: every wait ends without bytes, and so does every later
// one; grants held stay until they are dropped.
TEST(ByteBudget, CloseEndsEveryWaitWithoutBytes) {
  BudgetFixture f;
  Grant first = f.budget->try_acquire(100);
  GrantSlot a, b, later;
  f.wait_for(50, a);
  f.wait_for(100, b);
  f.budget->close();
  f.settle();
  f.wait_for(1, later);
  f.settle();
  for (auto* w : {&a, &b, &later}) {
    ASSERT_TRUE(*w);
    EXPECT_FALSE(**w);
  }
  EXPECT_EQ(f.budget->waiting(), 0u);
  EXPECT_EQ(f.budget->in_use(), 100u);
  first.release();
  EXPECT_EQ(f.budget->in_use(), 0u);
}

// A task destroyed while it waits (its context goes at a stop) leaves no place behind, and a
// grant that reached it unused goes back.
TEST(ByteBudget, DestroyedWaitersLeaveNothingHeld) {
  auto budget = ByteBudget::create(100);
  Grant first = budget->try_acquire(100);
  GrantSlot never_filled[2];
  {
    asio::io_context io;
    asio::co_spawn(io, acquire_into(budget, 40, never_filled[0]), asio::detached);
    asio::co_spawn(io, acquire_into(budget, 60, never_filled[1]), asio::detached);
    io.poll();
    EXPECT_EQ(budget->waiting(), 2u);
    first.release();  // both granted; neither task runs again
    EXPECT_EQ(budget->in_use(), 100u);
  }
  EXPECT_EQ(budget->waiting(), 0u);
  EXPECT_EQ(budget->in_use(), 0u);
}

}  // namespace
}  // namespace vt
