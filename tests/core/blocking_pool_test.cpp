// The blocking pool: every job runs once, from any number of posting threads, and join drains
// what is queued.
#include "core/blocking.hpp"
#include "core/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

TEST(BlockingPool, RunBlockingResumesTheCallerWithTheResult) {
  asio::io_context io;
  int result = 0;
  std::thread::id worker;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto work = [&worker] {
          worker = std::this_thread::get_id();
          return 42;
        };
        result = co_await run_blocking(std::move(work));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
}  // namespace vt
