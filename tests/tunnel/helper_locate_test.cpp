/*
 * Tests how the helper program is located. helper_candidates_from turns three sources (the
 * program's folder, an optional checkout resources folder and PATH) into an ordered list of paths,
 * and unique_places drops later spellings of a place already listed. helper_search_list and
 * search_helper put a resource folder in front, and first_regular_file and locate_helper pick the
 * first candidate that is a regular file. Tests that touch PATH change it through ScopedEnv so the
 * environment is restored, and file system cases run inside a TempTree.
 */
#include "tunnel/helper_locate.hpp"

#include "core/version.hpp"
#include "platform/program_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace vt::tunnel {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(HelperCandidates, ExeFolderThenDevelopmentFolderThenEachPathEntry) {
  // The PATH "/usr/bin::/b:" has four entries: /usr/bin, an empty one, /b and an empty one after
  // the last colon. Each empty entry yields the bare name, so the expected list holds the bare
  // name twice. The program's folder gives two places, its resources subfolder first.
  CandidateSources sources{fs::path("/opt/vt"), fs::path("/src/vt/resources"), std::string("/usr/bin::/b:")};
  EXPECT_EQ(helper_candidates_from(sources),
            (Paths{"/opt/vt/resources/cloudflared", "/opt/vt/cloudflared", "/src/vt/resources/cloudflared",
                   "/usr/bin/cloudflared", "cloudflared", "/b/cloudflared", "cloudflared"}));
}

TEST(HelperCandidates, UnknownSourcesAddNothingAndAnEmptyPathIsTheWorkingFolder) {
  // With no sources at all nothing is listed. An empty PATH string still counts as one empty entry
  // and gives the bare name.
  EXPECT_EQ(helper_candidates_from({}), Paths{});
  EXPECT_EQ(helper_candidates_from({std::nullopt, std::nullopt, std::string()}), Paths{"cloudflared"});
}

TEST(HelperCandidates, ThisProcessUsesItsOwnFolderTheCheckoutAndPath) {
  test::ScopedEnv env;
  env.set("PATH", "/nowhere/one:/nowhere/two");
  auto const sources = current_candidate_sources();
  EXPECT_EQ(sources.exe_dir, platform::executable_path()->parent_path());
  EXPECT_EQ(sources.search_path, "/nowhere/one:/nowhere/two");
  // Development builds add the checkout's resources folder, by its absolute path. (__FILE__ can be
  // relative to the build folder when the compiler cache rewrites paths.)
  if constexpr (kDevelopmentBuild) {
    ASSERT_TRUE(sources.dev_resources);
    EXPECT_TRUE(sources.dev_resources->is_absolute());
    EXPECT_EQ(sources.dev_resources->filename(), "resources");
    EXPECT_TRUE(fs::exists(sources.dev_resources->parent_path() / "src" / "tunnel" / "helper_locate.cpp"));
  } else {
    EXPECT_FALSE(sources.dev_resources);
  }
  // Unsetting PATH, rather than setting it empty, is what leaves search_path without a value.
  env.set("PATH", std::nullopt);
  EXPECT_FALSE(current_candidate_sources().search_path);
}

TEST(HelperCandidates, EachPlaceOnceInItsFirstSpelling) {
  test::TempTree tree;
  fs::path const a = tree.folder("a");
  fs::create_directory_symlink(a, tree.path("link-to-a"));
  struct Case {
    char const* label;
    Paths given;
    Paths kept;
  };
  // Each case gives a list in and the list expected out. The first spelling of a place is kept and
  // the order is otherwise unchanged, even where a link or "." spells the same folder differently.
  std::array const cases{
      Case{"the same name twice", {a / "cloudflared", a / "cloudflared"}, {a / "cloudflared"}},
      Case{"a dot in the folder", {a / "cloudflared", a / "." / "cloudflared"}, {a / "cloudflared"}},
      Case{"a link to a folder already listed", {a / "cloudflared", tree.path("link-to-a") / "cloudflared"},
           {a / "cloudflared"}},
      Case{"the link listed first keeps its spelling", {tree.path("link-to-a") / "cloudflared", a / "cloudflared"},
           {tree.path("link-to-a") / "cloudflared"}},
      Case{"missing folders compare by name", {"/nowhere/x/../y/cloudflared", "/nowhere/y/cloudflared"},
           {"/nowhere/x/../y/cloudflared"}},
      Case{"a bare name is the working folder", {"cloudflared", "./cloudflared"}, {"cloudflared"}},
      Case{"other folders and names stay, in order",
           {a / "resources" / "cloudflared", a / "cloudflared", a / "cloudflared.old", "/nowhere/cloudflared"},
           {a / "resources" / "cloudflared", a / "cloudflared", a / "cloudflared.old", "/nowhere/cloudflared"}},
  };
  for (auto const& [label, given, kept] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(unique_places(given), kept);
  }
}

TEST(HelperCandidates, TheSearchListNamesAFolderGivenTwiceInPathOnce) {
  test::TempTree tree;
  fs::path const bin = tree.folder("bin");
  test::ScopedEnv env;
  // The same folder is given three times, once with a trailing slash, and the search list must
  // still name it only once.
  env.set("PATH", bin.string() + ":" + bin.string() + "/:" + bin.string());
  Paths const list = helper_search_list(tree.path("res"));
  // The list must hold at least the two resource places and one PATH place.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(Paths(list.begin(), list.begin() + 2), (Paths{tree.path("res") / "resources" / "cloudflared",
                                                            tree.path("res") / "cloudflared"}));
  EXPECT_EQ(list.back(), bin / "cloudflared");
  EXPECT_EQ(std::count(list.begin(), list.end(), bin / "cloudflared"), 1);
  // The program's own folder is the resource folder of a real run: its places come once.
  Paths const own = helper_search_list(platform::executable_path()->parent_path());
  // With the program's own folder as the resource folder, its two places repeat the candidates'
  // program-folder places. After duplicates are removed, the list equals helper_candidates().
  EXPECT_EQ(own, helper_candidates());

  auto const search = search_helper(tree.path("res"));
  // search_helper reports the list it searched and what it found, consistent with
  // helper_search_list and first_regular_file.
  EXPECT_EQ(search.searched, list);
  EXPECT_EQ(search.found, first_regular_file(list));
}

// Folders a, b, c, d each with something called cloudflared (or not), and a resource folder.
class LocateHelper : public ::testing::Test {
 protected:
  fs::path make_file(fs::path const& p) {
    fs::create_directories(p.parent_path());
    // Writes a small shell script so the path is a regular file. Its mode is not changed, so only
    // the kind of file matters to these tests.
    std::ofstream(p) << "#!/bin/sh\n";
    return p;
  }
  fs::path dir(char const* name) { return scratch_.path() / name; }
  test::TempTree scratch_;
};

TEST_F(LocateHelper, FirstRegularFileWinsAndFoldersOrMissingPathsArePassedOver) {
  // A folder named cloudflared exists but must be passed over.
  fs::create_directories(dir("a") / "cloudflared");  // a folder of that name
  auto const in_c = make_file(dir("c") / "cloudflared");
  make_file(dir("d") / "cloudflared");
  fs::create_symlink(in_c, dir("link"));
  Paths const candidates{dir("a") / "cloudflared", dir("b") / "cloudflared", in_c, dir("d") / "cloudflared"};
  EXPECT_EQ(first_regular_file(candidates), in_c);
  // A symlink to a regular file counts as one and is returned by its own name, not its target's.
  EXPECT_EQ(first_regular_file({dir("b") / "cloudflared", dir("link")}), dir("link"));  // links followed
  // When no candidate is a regular file, the result is empty.
  EXPECT_FALSE(first_regular_file({dir("a") / "cloudflared", dir("b") / "cloudflared"}));
}

TEST_F(LocateHelper, ResourceFolderComesFirstThenTheOtherCandidates) {
  test::ScopedEnv env;
  auto const on_path = make_file(dir("bin") / "cloudflared");
  // The first PATH entry does not exist, so the PATH helper is the one in bin.
  env.set("PATH", dir("empty").string() + ":" + dir("bin").string());
  auto const beside = make_file(dir("res") / "cloudflared");
  EXPECT_EQ(locate_helper(dir("res")), beside);
  auto const nested = make_file(dir("res") / "resources" / "cloudflared");
  // The nested resources place is listed before the place beside it, so the file added later wins.
  EXPECT_EQ(locate_helper(dir("res")), nested);
  // Without a resource folder: whatever of this process's candidates exists first, which is the
  // PATH entry unless a helper lies beside the test program or in the checkout.
  auto const own = first_regular_file(helper_candidates());
  EXPECT_EQ(locate_helper(std::nullopt), own);
  ASSERT_TRUE(own);
  auto const candidates = helper_candidates();
  // The last candidate comes from the last PATH entry, bin, so it is the file made there.
  EXPECT_EQ(candidates.back(), on_path);
  if (candidates.size() > 2 && own != on_path) GTEST_LOG_(INFO) << "a helper exists earlier: " << *own;
}

}  // namespace
}  // namespace vt::tunnel
