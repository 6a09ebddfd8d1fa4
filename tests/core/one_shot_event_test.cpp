/*
 * Tests OneShotEvent. A timed wait returns false when nothing sets the event, and a set from a
 * thread outside the pool wakes every waiter, limited or not. ShutdownTrigger sets its event when
 * it is dropped, and also when another trigger replaces it.
 */
#include "core/one_shot_event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(OneShotEvent, WaitForTimesOutWhenNothingSetsIt) {
  asio::io_context ctx;
  OneShotEvent ev(ctx.get_executor());
  std::optional<bool> result;
  auto const start = std::chrono::steady_clock::now();
  // The lambda takes its arguments as parameters rather than captures, so the coroutine frame does
  // not point into a lambda object that is gone by the time it resumes.
  auto wait = [](OneShotEvent& ev, std::optional<bool>& result) -> awaitable<void> { result = co_await ev.wait_for(20ms); };
  asio::co_spawn(ctx, wait(ev, result), asio::detached);
  ctx.run();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  // The elapsed-time check shows that the false came from the 20 ms limit running out, not from an
  // immediate return.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(OneShotEvent, SetWakesWaitersOnOtherThreads) {
  asio::io_context ctx;
  OneShotEvent ev(ctx.get_executor());
  constexpr int kWaiters = 6;
  std::atomic<int> woken{0};
  std::atomic<int> in_time{0};
  // Half wait without a limit, half with one that a loaded machine never reaches.
  auto wait = [](OneShotEvent& ev, bool limited, std::atomic<int>& woken, std::atomic<int>& in_time) -> awaitable<void> {
    if (!limited) {
      co_await ev.wait();
    } else if (co_await ev.wait_for(10s)) {
      ++in_time;
    }
    ++woken;
  };
  // Odd indices take the limited path. With kWaiters at 6, waiters 1, 3 and 5 are limited, so
  // in_time should reach 3.
  for (int i = 0; i < kWaiters; ++i) asio::co_spawn(ctx, wait(ev, i % 2 != 0, woken, in_time), asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { ctx.run(); });
  // The 20 ms pause lets every waiter suspend first; woken must still be zero because nothing has
  // set the event yet.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 0);
  ev.set();  // from the test thread, outside the pool
  // The joins return only once ctx.run runs out of work in all three threads, which follows the
  // set.
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken, kWaiters);
  EXPECT_EQ(in_time, kWaiters / 2);
  EXPECT_TRUE(ev.is_set());
}

TEST(OneShotEvent, ShutdownTriggerSetsItsEventWhenDroppedOrReplaced) {
  asio::io_context ctx;
  auto a = std::make_shared<OneShotEvent>(ctx.get_executor());
  auto b = std::make_shared<OneShotEvent>(ctx.get_executor());
  {
    ShutdownTrigger trigger(a);
    ShutdownTrigger moved = std::move(trigger);
    EXPECT_FALSE(a->is_set());
    moved = ShutdownTrigger(b);  // replacing fires the old event
    EXPECT_TRUE(a->is_set());
    EXPECT_FALSE(b->is_set());
  }
  // Leaving the block destroys `moved`, which now holds b, and that sets b.
  EXPECT_TRUE(b->is_set());
}

}  // namespace
}  // namespace vt
