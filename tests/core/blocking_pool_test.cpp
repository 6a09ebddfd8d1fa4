// The blocking pool: every job runs once, from any number of posting threads, join drains what
// is queued, and its counts show what waits and what runs.
#include "core/blocking.hpp"
#include "core/blocking_pool.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vt {
namespace {

TEST(BlockingPool, RunsEveryJobOncePostedFromManyThreads) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool(3);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < 2500; ++i) {
          // Move-only state, as completion handlers carry.
          auto token = std::make_unique<int>(1);
          pool.post([&ran, token = std::move(token)] { ran.fetch_add(*token); });
          if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // let workers sleep
        }
      });
    for (auto& p : posters) p.join();
    pool.join();  // runs what is still queued
    EXPECT_EQ(ran.load(), 10000);
    pool.post([&ran] { ran.fetch_add(1); });  // after join: runs on the caller's thread
    EXPECT_EQ(ran.load(), 10001);
  }
}

// Tests wait on these counts instead of sleeping for "the job has started".
TEST(BlockingPool, CountsWhatWaitsAndWhatRuns) {
  BlockingPool pool(2);
  std::promise<void> release;
  std::shared_future<void> const released = release.get_future().share();
  for (int i = 0; i < 5; ++i) pool.post([released] { released.wait(); });
  EXPECT_TRUE(test::eventually([&] { return pool.running() == 2 && pool.queued() == 3; }));
  release.set_value();
  EXPECT_TRUE(test::eventually([&] { return pool.running() == 0 && pool.queued() == 0; }));
  pool.join();
}

// Work about the thread itself (its own heap) reaches every worker: sleeping ones at once, a
// busy one once its job ends, and each once per call.
std::mutex g_ran_on_lock;
std::vector<std::thread::id> g_ran_on;
void note_thread() noexcept {
  std::lock_guard lock(g_ran_on_lock);
  g_ran_on.push_back(std::this_thread::get_id());
}
std::size_t ran_on(std::size_t* distinct = nullptr) {
  std::lock_guard lock(g_ran_on_lock);
  if (distinct) *distinct = std::set<std::thread::id>(g_ran_on.begin(), g_ran_on.end()).size();
  return g_ran_on.size();
}

TEST(BlockingPool, WorkForEveryThreadRunsOnceOnEachWorker) {
  BlockingPool pool(3);
  std::promise<void> release;
  std::shared_future<void> const released = release.get_future().share();
  pool.post([released] { released.wait(); });
  ASSERT_TRUE(test::eventually([&] { return pool.running() == 1; }));

  pool.post_to_every_thread(note_thread);
  EXPECT_TRUE(test::eventually([] { return ran_on() == 2; }));  // the two sleeping workers
  release.set_value();
  EXPECT_TRUE(test::eventually([] { return ran_on() == 3; }));  // and the busy one after its job
  std::size_t distinct = 0;
  ran_on(&distinct);
  EXPECT_EQ(distinct, 3u);

  pool.post_to_every_thread(note_thread);
  EXPECT_TRUE(test::eventually([] { return ran_on() == 6; }));
  std::atomic<bool> job_ran{false};
  pool.post([&job_ran] { job_ran = true; });
  pool.join();
  EXPECT_TRUE(job_ran);
  EXPECT_EQ(ran_on(), 6u);
}

TEST(BlockingPool, RunBlockingResumesTheCallerWithTheResult) {
  asio::io_context io;
  int result = 0;
  std::thread::id worker;
  auto task = [](int& result, std::thread::id& worker) -> awaitable<void> {
    auto work = [&worker] {
      worker = std::this_thread::get_id();
      return 42;
    };
    result = co_await run_blocking(std::move(work));
  };
  asio::co_spawn(io, task(result, worker), asio::detached);
  io.run();
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, std::this_thread::get_id());
}

// A task's context destroyed while its job is still running: the destruction waits for the job to
// return and destroys the waiting task itself; the job never reaches the dead context (ASan).
TEST(BlockingPool, AContextDestroyedMidJobDropsItsTaskFirst) {
  BlockingPool pool(1);
  std::promise<void> running;
  std::atomic<bool> release{false};
  std::atomic<bool> task_gone{false};
  struct MarkOnDestroy {
    std::atomic<bool>& flag;
    ~MarkOnDestroy() { flag = true; }
  };
  auto io = std::make_unique<asio::io_context>();
  auto task = [](BlockingPool& pool, std::promise<void>& running, std::atomic<bool>& release,
                 std::atomic<bool>& task_gone) -> awaitable<void> {
    MarkOnDestroy const mark{task_gone};
    auto work = [&running, &release] {
      running.set_value();
      while (!release) std::this_thread::yield();
      return 1;
    };
    co_await run_blocking_on(pool, std::move(work));
    ADD_FAILURE() << "resumed on a context being destroyed";
  };
  asio::co_spawn(*io, task(pool, running, release, task_gone), asio::detached);
  std::thread runner([&] { io->run(); });
  running.get_future().wait();
  io->stop();
  runner.join();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  io.reset();  // waits for the job, then destroys the task
  EXPECT_TRUE(task_gone);
  releaser.join();
  pool.join();
}

// Completes once `flag` is raised, looking every millisecond.
awaitable<void> once_raised(std::shared_ptr<std::atomic<bool>> flag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!*flag) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(use_awaitable);
  }
}

// A detachable wait given up by its caller: the caller goes on at once, the work finishes on its
// own and its result is dropped on the pool.
TEST(BlockingPool, AGivenUpDetachableJobRunsOnWithoutItsCaller) {
  using namespace asio::experimental::awaitable_operators;
  BlockingPool pool(1);
  asio::io_context io;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<int>(7);
  std::weak_ptr<int> const watch = result;
  std::size_t winner = 99;
  auto task = [](BlockingPool& pool, std::shared_ptr<std::atomic<bool>> release, std::shared_ptr<std::atomic<bool>> started,
                 std::shared_ptr<int> result, std::size_t& winner) -> awaitable<void> {
    auto work = [release, started, result = std::move(result)] {
      *started = true;
      while (!*release) std::this_thread::yield();
      return result;
    };
    // The caller gives up once the work runs, however late a busy machine starts it.
    auto raced = co_await (run_detachable(pool, std::move(work)) || once_raised(started));
    winner = raced.index();
  };
  asio::co_spawn(io, task(pool, release, started, std::move(result), winner), asio::detached);
  io.run();
  EXPECT_EQ(winner, 1u);
  EXPECT_FALSE(watch.expired());  // still held by the running work
  *release = true;
  pool.join();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vt
