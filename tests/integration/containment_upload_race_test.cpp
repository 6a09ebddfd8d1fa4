// An upload sub-folder swapped for a link to a folder outside the share and back, as fast as the
// kernel allows, while visitors upload into it whole and in chunks: nothing may ever be created
// outside, neither a file nor a marker nor an empty reservation nor a folder. Run with the
// kernel's lookups beneath a folder, and as on a kernel without them.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/no_beneath_lookup.hpp"
#include "support/race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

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

  SwapLoop swapper(uploads / "usub", uploads / "swap");
  std::atomic<int> stored{0};
  run_visitors_until([&] { return stored.load() > 0; }, 4, kVisitsUnbounded, [&](int v, int i) {
    std::string const n = std::to_string(v) + "-" + std::to_string(i);
    if (v % 2 == 0) {
      if (post(port(), "/__upload?name=whole" + n + ".txt&path=usub", "whole").status == 200) stored.fetch_add(1);
      return;
    }
    // Two chunks: the first makes the upload's files, the second appends and moves into place.
    std::string const target = "/__upload-chunk?name=chunk" + n + ".txt&path=usub&uploadId=u-race-" + n + "&total=6";
    if (post(port(), target + "&offset=0", "abc").status == 200 && post(port(), target + "&offset=3", "def").status == 200)
      stored.fetch_add(1);
  });
  long const swaps = swapper.stop();

  EXPECT_EQ(entries_below(outside.root()), std::set<std::string>{});
  EXPECT_GT(swaps, 100);  // the race really ran
  EXPECT_GT(stored.load(), 0);   // and uploads landed inside between swaps
}

INSTANTIATE_TEST_SUITE_P(Lookups, UploadRace, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "WalkedWithoutKernelLookup" : "BeneathTheRoot"; });

}  // namespace
}  // namespace vt::test
