#include "server/arrivals.hpp"

#include "core/io_context_pool.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vt::server {
namespace {

// One thread adds connections in bursts while the connection thread starts them: every one is
// started once, on that thread, in the order it came, however the adds fall against the
// handoffs (one is posted only when the list was empty).
TEST(Arrivals, EveryConnectionStartsOnceOnItsThreadInOrder) {
  constexpr std::size_t kConnections = 20000;
  IoContextPool pool(1);
  auto const thread = pool.executors().front();
  std::vector<std::size_t> started;  // only on the connection thread
  std::atomic<std::size_t> count{0};
  std::atomic<bool> elsewhere{false};
  auto arrivals = Arrivals::create(thread, [&](Arrivals::Arrival arrival) {
    if (!thread.target<asio::io_context::executor_type>()->running_in_this_thread()) elsewhere = true;
    started.push_back(arrival.turn);
    count.fetch_add(1);
  });
  asio::io_context sockets;
  for (std::size_t turn = 0; turn < kConnections; ++turn) {
    arrivals->add({asio::ip::tcp::socket(sockets), asio::ip::address_v4::loopback(), turn, {}});
    if (turn % 997 == 0) std::this_thread::yield();  // let the thread catch up now and then
  }
  ASSERT_TRUE(test::eventually([&] { return count.load() == kConnections; }, std::chrono::seconds(60)))
      << count.load() << " of " << kConnections << " started";
  pool.shut_down();
  EXPECT_FALSE(elsewhere.load()) << "a connection was started off its thread";
  ASSERT_EQ(started.size(), kConnections);
  for (std::size_t i = 0; i < kConnections; ++i) ASSERT_EQ(started[i], i) << "out of order";
}

}  // namespace
}  // namespace vt::server
