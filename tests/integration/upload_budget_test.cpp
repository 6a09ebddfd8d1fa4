// Upload bodies draw their batches from the bulk budget the server was started with, the same
// one its replies draw from, and stay within it: an upload waits while the budget is taken, and
// uploads that share a budget of one small batch take turns and all land whole.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/browser_headers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {
namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * 1024;

class UploadBudget : public UploadServerTest {
 protected:
  void configure(server::ServerConfig& config) override { config.limits.bulk_budget = budget; }

  std::shared_ptr<ByteBudget> const budget = ByteBudget::create(16 * KiB);
};

TEST_F(UploadBudget, UploadsSharingATinyBudgetTakeTurnsAndLandWhole) {
  std::string const data = pattern_bytes(3 * MiB + 5, 21);
  struct Case {
    char const* what;
    std::string target;
  };
  Case const cases[] = {
      {"whole upload", "/__upload?name=whole.bin"},
      {"chunk", chunk_target("u-budget-chunk", 0, data.size(), "chunk.bin")},
  };
  std::vector<std::future<RawResponse>> replies;
  for (auto const& c : cases)
    replies.push_back(
        std::async(std::launch::async, [&] { return post(port(), c.target, data, browser_header_lines()); }));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    RawResponse const reply = replies[i].get();
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  EXPECT_TRUE(files_below(uploads) == (std::map<std::string, std::string>{{"chunk.bin", data}, {"whole.bin", data}}));
  EXPECT_GT(budget->peak(), 0u) << "the uploads never reached the server's budget";
  EXPECT_LE(budget->peak(), budget->capacity());
  EXPECT_TRUE(eventually([&] { return budget->in_use() == 0; }));
}

// With the budget all taken, an upload waits for room, reading no more of its body, and goes on
// once room frees.
TEST_F(UploadBudget, AnUploadWaitsWhileTheBudgetIsTaken) {
  ByteBudget::Grant all = budget->try_acquire(budget->capacity());
  ASSERT_TRUE(all);
  std::string const data = pattern_bytes(1 * MiB + 3, 23);
  auto reply = std::async(std::launch::async,
                          [&] { return post(port(), "/__upload?name=held.bin", data, browser_header_lines()); });
  EXPECT_TRUE(eventually([&] { return budget->waiting() == 1; })) << "the upload did not wait for the budget";
  all.release();
  EXPECT_EQ(reply.get().status, 200);
  EXPECT_TRUE(files_below(uploads)["held.bin"] == data);
}

}  // namespace
}  // namespace vt::test
