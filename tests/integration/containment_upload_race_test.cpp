// An upload sub-folder swapped for a link to a folder outside the share and back, as fast as the
// kernel allows, while visitors upload into it whole and in chunks: nothing may ever be created
// outside, neither a file nor a marker nor an empty reservation nor a folder. Run with the
// kernel's lookups beneath a folder, and as on a kernel without them.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/no_beneath_lookup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <thread>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class UploadRace : public UploadServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void configure(server::ServerConfig& config) override { config.upload_limits = {100000, 100000}; }
};

TEST_P(UploadRace, ASwappedSubFolderNeverLeadsAnUploadOutside) {
  std::optional<NoBeneathLookup> no_lookup;
  if (GetParam()) no_lookup.emplace();
  TempTree outside;
  tree.folder("share/_uploads/usub");
  tree.link("share/_uploads/swap", outside.root().string());

  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    auto const a = uploads / "usub", b = uploads / "swap";
    while (!done.load()) {
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) break;
      swaps.fetch_add(1);
    }
  });

  std::atomic<int> stored{0};
  std::vector<std::thread> visitors;
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int v = 0; v < 4; ++v)
    visitors.emplace_back([&, v] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string const n = std::to_string(v) + "-" + std::to_string(i);
        if (v % 2 == 0) {
          if (post(port(), "/__upload?name=whole" + n + ".txt&path=usub", "whole").status == 200) stored.fetch_add(1);
          continue;
        }
        // Two chunks: the first makes the upload's files, the second appends and moves into place.
        std::string const target = "/__upload-chunk?name=chunk" + n + ".txt&path=usub&uploadId=u-race-" + n + "&total=6";
        if (post(port(), target + "&offset=0", "abc").status == 200 &&
            post(port(), target + "&offset=3", "def").status == 200)
          stored.fetch_add(1);
      }
    });
  for (auto& t : visitors) t.join();
  done.store(true);
  swapper.join();

  EXPECT_EQ(entries_below(outside.root()), std::set<std::string>{});
  EXPECT_GT(swaps.load(), 100);  // the race really ran
  EXPECT_GT(stored.load(), 0);   // and uploads landed inside between swaps
}

INSTANTIATE_TEST_SUITE_P(Lookups, UploadRace, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "WalkedWithoutKernelLookup" : "BeneathTheRoot"; });

}  // namespace
}  // namespace vt::test
