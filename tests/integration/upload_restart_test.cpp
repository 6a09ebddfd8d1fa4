// The real driver killed with SIGKILL while uploads are in flight (whole and chunked, in
// sub-folders), then started again: nothing of the unfinished uploads may remain, and a
// visitor's own finished empty upload must stay.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class UploadRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(driver_path())) GTEST_SKIP() << "build vantorel-serve-folder first: " << driver_path();
  }
  std::unique_ptr<DriverChild> start_driver() {
    return std::make_unique<DriverChild>(
        "env", std::vector<std::string>{"XDG_DATA_HOME=" + data_home.string(), driver_path().string(),
                                        share.string(), "--uploads"});
  }
  // Every entry below `uploads` whose name begins with a dot, at any depth.
  std::vector<std::string> hidden_entries() const {
    std::vector<std::string> names;
    for (std::string const& entry : entries_below(uploads))
      if (fs::path(entry).filename().string().starts_with(".")) names.push_back(entry);
    return names;
  }

  TempTree tree;
  fs::path data_home = tree.folder("data");
  fs::path share = tree.folder("share");
  fs::path uploads = share / "_uploads";
};

TEST_F(UploadRestart, KillMidUploadThenRestartLeavesOnlyFinishedFiles) {
  auto driver = start_driver();
  std::uint16_t const port = driver->port();
  // Finished before the crash: a visitor's own empty file and a file with content.
  ASSERT_EQ(post(port, "/__upload?name=own-empty.txt&path=kept", "").status, 200);
  ASSERT_EQ(post(port, "/__upload?name=done.txt&path=a/b", "finished").status, 200);
  // Unfinished: a whole upload half sent, in a sub-folder and at the top; a chunked upload with
  // one chunk stored and the next half sent; a chunked upload whose first chunk is half sent.
  PieceClient whole(port), whole_top(port), chunk_next(port), chunk_first(port);
  whole.send(post_head("/__upload?name=whole.bin&path=a/b", 1000) + pattern_bytes(500));
  whole_top.send(post_head("/__upload?name=top.bin", 1000) + pattern_bytes(400));
  ASSERT_EQ(post(port, chunk_target("u-chunked-1", 0, 300, "chunked.bin", "c/d/e"), pattern_bytes(100)).status, 200);
  chunk_next.send(post_head(chunk_target("u-chunked-1", 100, 300, "chunked.bin", "c/d/e"), 100) + pattern_bytes(50));
  chunk_first.send(post_head(chunk_target("u-chunked-2", 0, 300, "first.bin", "c"), 100) + pattern_bytes(60));
  auto const reserved = [&] {
    Files const now = files_below(uploads);
    return now.count("a/b/whole.bin") && now.count("top.bin") && now.count("c/d/e/chunked.bin");
  };
  ASSERT_TRUE(eventually(reserved));
  driver->kill();
  ASSERT_FALSE(hidden_entries().empty()) << "the crash must leave part files behind for this test";

  auto restarted = start_driver();
  EXPECT_EQ(files_below(uploads), (Files{{"kept/own-empty.txt", ""}, {"a/b/done.txt", "finished"}}));
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
  // The names are free again for the next uploads.
  EXPECT_EQ(post(restarted->port(), "/__upload?name=whole.bin&path=a/b", "again").status, 200);
  EXPECT_EQ(files_below(uploads).at("a/b/whole.bin"), "again");
}

}  // namespace
}  // namespace vt::test
