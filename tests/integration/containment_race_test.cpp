// A folder of the share swapped for a link to "/" and back, as fast as the kernel allows, while
// visitors ask for a file beneath it: no reply may ever carry a byte of the file outside.
#include "integration/live_server.hpp"
#include "support/race.hpp"
#include "support/settled_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInside = "inside";
constexpr std::string_view kOutside = "OUTSIDE-SECRET";

// With `kept`, the inner copy has settled and is kept in memory before the race begins, so the
// race runs against a kept copy too.
void race_a_swapped_link(bool kept) {
  TempTree outside;
  fs::path const secret = fs::canonical(outside.file("secret.txt", kOutside));
  // Inside, "d" mirrors the secret's absolute path, so the same request names the inner copy
  // while "d" is a folder and the secret while it is a link to "/".
  TempTree tree;
  std::string const mirrored = "d" + secret.string();
  fs::path const inner = tree.file(mirrored, kInside);
  tree.link("swap", "/");

  RaceThreads threads;
  LiveServer server(threads.io, threads.config(tree.root()));
  std::string const target = "/" + mirrored;
  if (kept) {
    if (!copies_kept_beside(inner)) GTEST_SKIP() << kNoCopiesKept;
    for (fs::path const& file : {inner, secret}) ASSERT_TRUE(eventually_settled(file, server::SmallFileCache::kSettle));
    ASSERT_EQ(request(server.port(), "GET", target).body, kInside);
    ASSERT_GT(server.state().small_files.bytes_held(), 0u);
  }
  SwapLoop swapper(tree.path("d"), tree.path("swap"));

  // Plain GETs take the cached path first; ranges and HEAD the same path with other replies.
  constexpr std::array<std::string_view, 3> kExtras = {"", "range: bytes=0-\r\n", "range: bytes=-100\r\n"};
  std::atomic<int> inside{0}, leaked{0};
  run_visitors(3, 400, [&](int v, int i) {
    auto r = request(server.port(), "GET", target, std::string(kExtras[(i + v) % kExtras.size()]));
    if (r.body.find(kOutside) != std::string::npos) leaked.fetch_add(1);
    if (r.body == kInside) inside.fetch_add(1);
  });
  long const swaps = swapper.stop();

  EXPECT_EQ(leaked.load(), 0);
  EXPECT_GT(swaps, 100);        // the race really ran
  EXPECT_GT(inside.load(), 0);  // and the inner copy was served between swaps
}

TEST(ContainmentRace, ASwappedLinkNeverLeadsAReadOutside) { race_a_swapped_link(false); }

TEST(ContainmentRace, ASwappedLinkNeverLeadsAReadOutsideWithACopyKeptInMemory) { race_a_swapped_link(true); }

}  // namespace
}  // namespace vt::test
