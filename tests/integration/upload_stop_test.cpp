// A stop leaves the owner's folder as it was before the uploads in flight: whole uploads whose
// bodies stall and open chunked uploads, in the owner's folders and in new ones, leave no file
// under a visitor's name, no marker, no part file and no folder they made.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/browser_headers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

class UploadStop : public UploadServerTest {
 protected:
  void configure(server::ServerConfig& config) override { config.upload_limits = {100000, 100000}; }
};

TEST_F(UploadStop, LeavesTheFolderAsItWasBeforeTheUploadsInFlight) {
  tree.file("share/_uploads/kept/owner.txt", "the owner's");
  tree.folder("share/_uploads/owners-empty-folder");
  std::set<std::string> const before = entries_below(uploads);

  constexpr std::array<char const*, 5> stalled_in = {"", "kept", "new-a", "new-a/deeper", "owners-empty-folder/new-b"};
  std::vector<std::unique_ptr<PieceClient>> stalled;
  for (char const* path : stalled_in) {
    std::string const target = "/__upload?name=stalled.bin&path=" + std::string(path);
    stalled.push_back(std::make_unique<PieceClient>(port()));
    stalled.back()->send(post_head(target, 100) + "only the start");
  }
  constexpr int kOpen = 60;  // many to each new folder: the one that made it is rarely the last
  for (int i = 0; i < kOpen; ++i) {
    std::string const id = "u-open-" + std::to_string(i);
    ASSERT_EQ(post(port(), chunk_target(id, 0, 10, "open.bin", "new-c/" + std::to_string(i % 3)), "abc").status, 200);
  }
  auto const part_files = [&] {
    std::size_t n = 0;
    for (std::string const& entry : entries_below(uploads)) n += entry.ends_with(".part");
    return n;
  };
  ASSERT_TRUE(eventually([&] { return part_files() == stalled_in.size() + kOpen; }));

  server->stop(50ms);
  EXPECT_EQ(entries_below(uploads), before);

  // A body that arrives after the stop makes nothing.
  stalled.front()->send(std::string(100 - 14, 'x'));
  EXPECT_EQ(stalled.front()->response().body, R"({"ok":false,"error":"stopped"})");
  EXPECT_EQ(entries_below(uploads), before);
}

// The driver that tests and benchmarks run, told to stop while whole uploads and chunked ones
// (between chunks, and in the middle of one) are in flight, ends cleanly: its connections' event
// loops outlive the server task that still holds connections when the stop's wait runs out.
TEST(DriverStop, EndsCleanlyWithWholeAndChunkedUploadsInFlight) {
  if (!std::filesystem::exists(driver_path())) GTEST_SKIP() << "build vantorel-serve-folder first";
  TempTree tree;
  std::filesystem::path const share = tree.folder("share");
  DriverChild driver(driver_path().string(), {share.string(), "--uploads"});
  ASSERT_NE(driver.port(), 0);

  constexpr int kEach = 2;
  constexpr std::size_t kMiB = 1024 * 1024;
  std::vector<std::unique_ptr<PieceClient>> in_flight;
  for (int i = 0; i < kEach; ++i) {
    std::string const n = std::to_string(i);
    in_flight.push_back(std::make_unique<PieceClient>(driver.port()));
    in_flight.back()->send(post_head("/__upload?name=whole-" + n + ".bin", 8 * kMiB, browser_header_lines()) +
                           pattern_bytes(64 * 1024));
    in_flight.push_back(std::make_unique<PieceClient>(driver.port()));
    in_flight.back()->send(post_head(chunk_target("u-mid-" + n, 0, 8 * kMiB, "mid-" + n + ".bin"), kMiB,
                                     browser_header_lines()) +
                           pattern_bytes(64 * 1024));
    std::string const first_chunk = pattern_bytes(1024);
    ASSERT_EQ(post(driver.port(), chunk_target("u-open-" + n, 0, 8 * kMiB, "open-" + n + ".bin"), first_chunk,
                   browser_header_lines())
                  .status,
              200);
  }
  auto const part_files = [&] {
    std::size_t n = 0;
    for (std::string const& entry : entries_below(share / "_uploads")) n += entry.ends_with(".part");
    return n;
  };
  // The whole uploads and the open chunked ones have their files; the chunks sent in part may
  // still be arriving.
  ASSERT_TRUE(eventually([&] { return part_files() == 2 * kEach; }));

  EXPECT_EQ(driver.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vt::test
