#include "core/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;
using Guard = AsyncMutex::Guard;

// An io_context run by several threads for the length of one test.
class ThreadedContext {
 public:
  explicit ThreadedContext(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx.run(); });
  }
  ~ThreadedContext() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  asio::io_context ctx;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{ctx.get_executor()};
  std::vector<std::thread> threads_;
};

// Records who holds the mutex and whether two ever held it at once.
struct Ledger {
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};

  void enter(int who) {
    if (inside.fetch_add(1) != 0) overlap = true;
    std::lock_guard l(m);
    order.push_back(who);
  }
  void leave() { inside.fetch_sub(1); }
};

// Holds the guard across several suspensions, so another holder would show up in the ledger.
awaitable<void> hold(Guard g, Ledger& ledger, int who, std::promise<void>* last) {
  ledger.enter(who);
  asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
  co_await t.async_wait(use_awaitable);
  for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
  ledger.leave();
  g.unlock();
  if (last) last->set_value();
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrderOneAtATime) {
  ThreadedContext pool(4);
  AsyncMutex m;
  Ledger ledger;
  std::promise<void> done;
  constexpr int kWaiters = 12;

  Guard first = m.try_lock();
  ASSERT_TRUE(first);
  // Callback-style waits are queued in the order of these calls; the holders then run as
  // coroutines on four threads.
  for (int i = 0; i < kWaiters; ++i)
    m.async_lock(asio::bind_executor(pool.ctx, [&, i](boost::system::error_code ec, Guard g) {
      ASSERT_FALSE(ec);
      asio::co_spawn(pool.ctx, hold(std::move(g), ledger, i, i == kWaiters - 1 ? &done : nullptr), asio::detached);
    }));
  EXPECT_FALSE(m.try_lock());
  first.unlock();  // from a thread outside the pool

  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(ledger.order, expected);
  EXPECT_FALSE(ledger.overlap);
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, CoroutinesOnManyThreadsExcludeEachOther) {
  ThreadedContext pool(4);
  AsyncMutex m;
  constexpr int kTasks = 8;
  constexpr int kRounds = 50;
  int counter = 0;  // deliberately not atomic: only the mutex protects it
  std::atomic<bool> overlap{false};
  std::atomic<int> inside{0};
  std::atomic<int> finished{0};
  std::promise<void> done;

  auto task = [](AsyncMutex& m, int& counter, std::atomic<bool>& overlap, std::atomic<int>& inside,
                 std::atomic<int>& finished, std::promise<void>& done) -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int r = 0; r < kRounds; ++r) {
      auto g = co_await m.lock();
      if (inside.fetch_add(1) != 0) overlap = true;
      int const seen = counter;
      co_await asio::post(ex, use_awaitable);  // let another thread try to get in
      counter = seen + 1;
      inside.fetch_sub(1);
    }
    if (++finished == kTasks) done.set_value();
  };
  for (int i = 0; i < kTasks; ++i)
    asio::co_spawn(pool.ctx, task(m, counter, overlap, inside, finished, done), asio::detached);

  ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, kTasks * kRounds);
}

// Takes the mutex and notes it, then lets it go.
awaitable<void> take_and_note(AsyncMutex& m, std::vector<std::string>& events, std::string note) {
  auto g = co_await m.lock();
  events.push_back(std::move(note));
}

awaitable<void> hand_off_after_a_post(asio::io_context& ctx, AsyncMutex& m, std::vector<std::string>& events) {
  auto g = co_await m.lock();
  asio::co_spawn(ctx, take_and_note(m, events, "waiter ran"), asio::detached);
  co_await asio::post(ctx, use_awaitable);  // the waiter is queued now
  g.unlock();
  events.push_back("unlock returned");
}

TEST(AsyncMutex, HandOffIsPostedNotRunInline) {
  asio::io_context ctx;
  AsyncMutex m;
  std::vector<std::string> events;
  asio::co_spawn(ctx, hand_off_after_a_post(ctx, m, events), asio::detached);
  ctx.run();
  EXPECT_EQ(events, (std::vector<std::string>{"unlock returned", "waiter ran"}));
}

// Gives up waiting after a short time, then lets the holder go on: the holder releases only once
// this wait has ended, however slowly the machine runs the two timers.
awaitable<void> wait_impatiently(AsyncMutex& m, std::vector<std::string>& events, asio::steady_timer& holder) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
  auto r = co_await (m.lock() || t.async_wait(use_awaitable));
  events.push_back(r.index() == 1 ? "impatient timed out" : "impatient got it");
  holder.cancel();
}

awaitable<void> hold_while_two_wait(AsyncMutex& m, std::vector<std::string>& events,
                                    asio::steady_timer& until_impatient_left) {
  auto ex = co_await asio::this_coro::executor;
  auto g = co_await m.lock();
  asio::co_spawn(ex, wait_impatiently(m, events, until_impatient_left), asio::detached);
  asio::co_spawn(ex, take_and_note(m, events, "patient got it"), asio::detached);
  boost::system::error_code ec;
  co_await until_impatient_left.async_wait(asio::redirect_error(use_awaitable, ec));
  events.push_back("holder releases");
}

TEST(AsyncMutex, ACancelledWaitGivesUpItsPlace) {
  asio::io_context ctx;
  AsyncMutex m;
  std::vector<std::string> events;
  // A minute only guards against a hang: a cancelled wait that kept its place never lets the
  // impatient side end, and the release afterwards shows in the order of events.
  asio::steady_timer until_impatient_left(ctx, std::chrono::minutes(1));
  asio::co_spawn(ctx, hold_while_two_wait(m, events, until_impatient_left), asio::detached);
  ctx.run();

  EXPECT_EQ(events, (std::vector<std::string>{"impatient timed out", "holder releases", "patient got it"}));
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, AHandOffThatNeverRunsReleasesTheMutex) {
  AsyncMutex m;
  Guard held = m.try_lock();
  {
    asio::io_context never_run;
    m.async_lock(asio::bind_executor(never_run, [](boost::system::error_code, Guard) {}));
    held.unlock();  // ownership is posted to never_run
    EXPECT_FALSE(m.try_lock());
  }  // destroying the context destroys the posted hand-off and its guard
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, GuardMovesKeepOneOwner) {
  AsyncMutex m;
  Guard a = m.try_lock();
  Guard b = std::move(a);
  EXPECT_FALSE(a);
  a = Guard();  // assigning to a moved-from guard releases nothing
  EXPECT_FALSE(m.try_lock());
  b = Guard();
  EXPECT_TRUE(m.try_lock());
}

}  // namespace
}  // namespace vt
