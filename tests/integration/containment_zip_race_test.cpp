// A sub-folder and a file of the share swapped with links to an outside folder, as fast as the
// kernel allows, while visitors download the share and the sub-folder as archives: no archive may
// ever hold a byte or a name from outside.
#include "integration/live_server.hpp"
#include "server/zip_archive_parse.hpp"
#include "server/zip_test_tools.hpp"
#include "support/race.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInside = "inside";
constexpr std::string_view kOutside = "OUTSIDE-SECRET";

struct Tally {
  std::atomic<int> archives{0}, leaked{0}, inside{0}, unreadable{0};
};

// Looks at every entry: its name and its content, inflated.
void inspect(std::string const& body, Tally& tally) {
  auto const archive = zip::parse(body);
  if (!archive.error.empty()) {
    tally.unreadable.fetch_add(1);
    return;
  }
  tally.archives.fetch_add(1);
  bool leaked = false, inside = false;
  for (auto const& e : archive.entries) {
    std::string const content = e.central.method == 8 ? zip::raw_inflate(e.data) : e.data;
    if (e.central.name.find("outside") != std::string::npos || content.find(kOutside) != std::string::npos)
      leaked = true;
    if (content == kInside) inside = true;
  }
  if (leaked) tally.leaked.fetch_add(1);
  if (inside) tally.inside.fetch_add(1);
}

TEST(ContainmentZipRace, ASwappedLinkNeverPutsAnOutsideEntryInAnArchive) {
  TempTree outside;
  outside.file("inner.txt", kOutside);
  outside.file("outside-only.txt", kOutside);
  outside.file("deeper/inner.txt", kOutside);
  outside.file("deeper/outside-only.txt", kOutside);
  fs::path const outside_file = outside.file("f.txt", kOutside);

  TempTree tree;
  fs::path const share = tree.folder("share");
  tree.file("share/sub/inner.txt", kInside);
  tree.file("share/sub/deeper/inner.txt", kInside);
  tree.file("share/f.txt", kInside);
  // The links live outside the share, so only the swapped-in name can lead a walk out.
  tree.link("sub-link", outside.root());
  tree.link("f-link", outside_file);
  fs::path const temp = tree.folder("tmp");
  ScopedEnv const tmpdir{"TMPDIR", temp.string()};

  IoThreads io;
  server::ServerConfig config;
  config.folder = share;
  config.allow_zip = true;
  LiveServer server(io, config);

  SwapLoop folder_swap(tree.path("share/sub"), tree.path("sub-link"));
  SwapLoop file_swap(tree.path("share/f.txt"), tree.path("f-link"));

  Tally tally;
  constexpr std::array<std::string_view, 2> kTargets = {"/__zip?path=", "/__zip?path=sub"};
  run_visitors_until([&] { return tally.inside.load() > 0; }, 4, kVisitsUnbounded, [&](int v, int i) {
    auto r = request(server.port(), "GET", std::string(kTargets[(i + v) % kTargets.size()]));
    if (r.status == 200) inspect(r.body, tally);
  });
  long const folder_swaps = folder_swap.stop();
  long const file_swaps = file_swap.stop();

  EXPECT_EQ(tally.leaked.load(), 0) << "of " << tally.archives.load() << " archives";
  EXPECT_EQ(tally.unreadable.load(), 0);
  EXPECT_GT(folder_swaps, 100);  // the race really ran
  EXPECT_GT(file_swaps, 100);
  EXPECT_GT(tally.inside.load(), 0);  // and the inner files were packed between swaps
}

}  // namespace
}  // namespace vt::test
