// A folder of the share swapped for a link to a folder outside and back, as fast as the kernel
// allows, while visitors list it, GET and HEAD a file beneath it, and ask a website server for
// its index page: no reply may ever carry an outside name, byte or size. Run with the kernel's
// lookups beneath a folder, and as on a kernel without them.
#include "integration/live_server.hpp"
#include "support/no_beneath_lookup.hpp"
#include "support/race.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "OUTSIDE";
constexpr std::string_view kOutsideOnly = "outside-only.txt";  // a name only the outside folder holds
constexpr std::string_view kInsideFile = "inside";             // 6 bytes
constexpr std::string_view kOutsideFile = "OUTSIDE-SECRET";    // 14 bytes

enum class Ask { listing, get_file, head_file, website_index };
constexpr std::array<Ask, 4> kAsks = {Ask::listing, Ask::get_file, Ask::head_file, Ask::website_index};

struct Outcome {
  bool leaked = false;
  bool inside = false;  // the share's own answer, not a refusal
};

class ContainmentListingRace : public ::testing::TestWithParam<bool> {};

TEST_P(ContainmentListingRace, ASwappedFolderNeverShowsWhatIsOutside) {
  std::optional<NoBeneathLookup> no_lookup;
  if (GetParam()) no_lookup.emplace();

  // The outside folder holds the same names as the inner one, and one more.
  TempTree outside;
  outside.file("secret.txt", kOutsideFile);
  outside.file("index.html", kOutsideFile);
  outside.file(kOutsideOnly, kOutsideFile);
  TempTree tree;
  tree.file("sub/secret.txt", kInsideFile);
  tree.file("sub/index.html", kInsideFile);
  tree.link("swap", fs::canonical(outside.root()));

  RaceThreads threads;
  server::ServerConfig config = threads.config(tree.root());
  LiveServer folder_server(threads.io, config);
  config.website = true;
  LiveServer website_server(threads.io, config);

  auto ask = [&](Ask what) -> Outcome {
    switch (what) {
      case Ask::listing: {
        auto r = request(folder_server.port(), "GET", "/sub/");
        bool const listed = r.status == 200 && r.body.find("secret.txt") != std::string::npos;
        return {r.body.find(kOutsideOnly) != std::string::npos, listed};
      }
      case Ask::get_file: {
        auto r = request(folder_server.port(), "GET", "/sub/secret.txt");
        return {r.body.find(kOutside) != std::string::npos, r.body == kInsideFile};
      }
      case Ask::head_file: {
        auto r = request(folder_server.port(), "HEAD", "/sub/secret.txt");
        auto const length = r.header("content-length");
        return {length == std::to_string(kOutsideFile.size()), r.status == 200 && length == "6"};
      }
      case Ask::website_index: {
        auto r = request(website_server.port(), "GET", "/sub/");
        return {r.body.find(kOutside) != std::string::npos, r.body == kInsideFile};
      }
    }
    return {};
  };

  SwapLoop swapper(tree.path("sub"), tree.path("swap"));

  std::array<std::atomic<int>, kAsks.size()> leaked{}, inside{};
  auto const every_ask_answered_inside = [&] {
    return std::all_of(inside.begin(), inside.end(), [](auto const& n) { return n.load() > 0; });
  };
  run_visitors_until(every_ask_answered_inside, 4, 4000, [&](int v, int i) {
    std::size_t const k = static_cast<std::size_t>(i + v) % kAsks.size();
    Outcome const got = ask(kAsks[k]);
    if (got.leaked) leaked[k].fetch_add(1);
    if (got.inside) inside[k].fetch_add(1);
  });
  long const swaps = swapper.stop();

  EXPECT_GT(swaps, 100);  // the race really ran
  for (std::size_t k = 0; k < kAsks.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(leaked[k].load(), 0);
    EXPECT_GT(inside[k].load(), 0);  // and the share's own folder was answered between swaps
  }
}

INSTANTIATE_TEST_SUITE_P(Lookups, ContainmentListingRace, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "WalkedWithoutKernelLookup" : "BeneathTheRoot"; });

}  // namespace
}  // namespace vt::test
