// A chunk sent again while its upload's chunk is still arriving (a browser's retry) waits for that
// chunk: it is woken when the chunk ends, costs nothing meanwhile, and a stop ends its wait.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Longer than any machine takes to answer, shorter than the 90 s a waiting chunk gives up after.
constexpr auto kBelowGiveUp = std::chrono::milliseconds(60s);

class WaitingChunks : public UploadServerTest {
 protected:
  std::uint64_t times_locked() { return server->state().chunk_uploads.times_locked(); }

  // Opens "u-busy-upload" with 10 bytes and starts its next chunk of 20, of which only 5 arrive: the
  // upload is busy until `writer` sends the rest.
  void make_busy(PieceClient& writer) {
    ASSERT_EQ(post(port(), chunk_target("u-busy-upload", 0, 100), "0123456789").status, 200);
    std::uint64_t const before = times_locked();
    writer.send(post_head(chunk_target("u-busy-upload", 10, 100), 20) + "abcde");
    ASSERT_TRUE(eventually([&] { return times_locked() == before + 1; })) << "the chunk took its place";
  }

  // `n` retries of the busy chunk, each sent whole; returns once each has looked at the table.
  std::vector<std::unique_ptr<PieceClient>> send_retries(int n) {
    std::uint64_t const before = times_locked();
    std::vector<std::unique_ptr<PieceClient>> retries;
    for (int i = 0; i < n; ++i) {
      retries.push_back(std::make_unique<PieceClient>(port()));
      retries.back()->send(post_head(chunk_target("u-busy-upload", 10, 100), 20) + std::string(20, 'r'));
    }
    EXPECT_TRUE(eventually([&] { return times_locked() == before + n; })) << "every retry found the upload busy";
    return retries;
  }
};

TEST_F(WaitingChunks, AreWokenWhenTheChunkInFlightEndsAndCostNothingMeanwhile) {
  constexpr int kWaiting = 20;
  PieceClient writer(port());
  make_busy(writer);
  auto retries = send_retries(kWaiting);
  // A window, not a wait for a state: a chunk that polled the table would lock it here again and
  // again; one that waits for its wake-up never does.
  std::uint64_t const waiting = times_locked();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(times_locked(), waiting) << "waiting chunks touched the table";

  auto const ended = std::chrono::steady_clock::now();
  writer.send(std::string(15, 'f'));
  EXPECT_EQ(writer.response().body, R"({"ok":true,"received":30,"complete":false})");
  // A retry that was not woken waits out its give-up time and is then told the count it saw
  // when it began (10), or nothing reaches this client in time: only a wake-up answers 30. The
  // limit is a hang guard, below that give-up time.
  for (auto& retry : retries)
    EXPECT_EQ(retry->response(kBelowGiveUp).body, R"({"ok":false,"error":"offset_mismatch","received":30})");
  auto const woken_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
  RecordProperty("all_woken_ms", static_cast<int>(woken_ms.count()));
  EXPECT_EQ(chunk_table()->at("u-busy-upload").received, 30u) << "nothing written twice";
}

// The stop takes every upload out and wakes the chunks that wait for one: they are refused at
// once instead of waiting out their time, and nothing of the upload stays behind.
TEST_F(WaitingChunks, AStopEndsTheirWait) {
  PieceClient writer(port());
  make_busy(writer);
  auto retries = send_retries(3);
  server->stop(50ms);
  for (auto& retry : retries) EXPECT_EQ(retry->response().body, R"({"ok":false,"error":"stopped"})");
  writer.send(std::string(15, 'f'));
  EXPECT_EQ(writer.response().body, R"({"ok":false,"error":"offset_mismatch","received":0})");
  EXPECT_EQ(entries_below(uploads), std::set<std::string>{});
}

}  // namespace
}  // namespace vt::test
