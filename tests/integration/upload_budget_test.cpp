// Upload bodies draw their batches from the bulk budget the server was started with, the same
// one its replies draw from, and stay within it.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/browser_headers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vt::test {
namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * 1024;

class UploadBudget : public UploadServerTest {
 protected:
  void configure(server::ServerConfig& config) override { config.limits.bulk_budget = budget; }

  std::shared_ptr<ByteBudget> const budget = ByteBudget::create(4 * MiB);
};

TEST_F(UploadBudget, BatchesAreChargedToTheServersBulkBudget) {
  std::string const data = pattern_bytes(3 * MiB + 5, 21);
  struct Case {
    char const* what;
    std::string target;
  };
  Case const cases[] = {
      {"whole upload", "/__upload?name=whole.bin"},
      {"chunk", chunk_target("u-budget-chunk", 0, data.size(), "chunk.bin")},
  };
  for (auto const& [what, target] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(post(port(), target, data, browser_header_lines()).status, 200);
  }
  EXPECT_TRUE(files_below(uploads) == (std::map<std::string, std::string>{{"chunk.bin", data}, {"whole.bin", data}}));
  EXPECT_GT(budget->peak(), 0u) << "the uploads never reached the server's budget";
  EXPECT_LE(budget->peak(), budget->capacity());
  EXPECT_TRUE(eventually([&] { return budget->in_use() == 0; }));
}

}  // namespace
}  // namespace vt::test
