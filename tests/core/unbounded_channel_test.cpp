/*
 * Tests the unbounded channel. Values from a producer thread arrive in order, and recv yields none
 * only after every sender copy is gone. Values queued before the last sender leaves are still
 * received. Send returns false once the receiver is destroyed or replaced by assignment.
 */
#include "core/unbounded_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;

// Receives every value into `got` until the channel ends, then raises `ended`.
template <class T>
awaitable<void> receive_all(UnboundedReceiver<T> rx, std::vector<T>& got, bool& ended) {
  while (auto v = co_await rx.recv()) got.push_back(*v);
  // ended is raised only when recv yields an empty optional, which marks the end of the channel.
  ended = true;
}

TEST(UnboundedChannel, DeliversInOrderThenNoneOnceEverySenderIsGone) {
  asio::io_context ctx;
  auto [tx, rx] = make_unbounded_channel<int>(ctx.get_executor());
  // This extra sender copy keeps the channel open after the producer thread's own sender is
  // destroyed.
  std::optional<UnboundedSender<int>> copy(tx);
  std::vector<int> got;
  bool ended = false;

  std::thread producer([s = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.send(i));
  });
  asio::co_spawn(ctx, receive_all(std::move(rx), got, ended), asio::detached);

  producer.join();
  // Everything sent is received, but one copy of the sender is still alive: no end yet.
  auto const deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < 1000 && std::chrono::steady_clock::now() < deadline) ctx.run_for(10ms);
  // One more slice after all 1000 values arrive gives a premature end the chance to show before
  // ended is checked.
  ctx.run_for(10ms);
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_FALSE(ended);

  // Dropping the last sender lets recv yield none; restart is needed because the context stopped
  // when it ran out of work.
  copy.reset();
  ctx.restart();
  ctx.run();
  EXPECT_TRUE(ended);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
}

TEST(UnboundedChannel, ValuesQueuedBeforeTheLastSenderLeftAreStillReceived) {
  asio::io_context ctx;
  std::vector<std::string> got;
  bool ended = false;
  {
    auto [tx, rx] = make_unbounded_channel<std::string>(ctx.get_executor());
    tx.send("a");
    tx.send("b");
    { auto gone = std::move(tx); }
    asio::co_spawn(ctx, receive_all(std::move(rx), got, ended), asio::detached);
  }
  ctx.run();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ended);
}

TEST(UnboundedChannel, SendAfterTheReceiverIsGoneReturnsFalse) {
  asio::io_context ctx;
  auto [tx, rx] = make_unbounded_channel<int>(ctx.get_executor());
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));

  // A receiver replaced by assignment is gone too.
  auto [old_tx, old_rx] = make_unbounded_channel<int>(ctx.get_executor());
  auto [new_tx, new_rx] = make_unbounded_channel<int>(ctx.get_executor());
  // Move-assigning over old_rx destroys the receiver it held, so old_tx no longer has one.
  old_rx = std::move(new_rx);
  EXPECT_FALSE(old_tx.send(3));
  EXPECT_TRUE(new_tx.send(4));
}

}  // namespace
}  // namespace vt
