// The folder walk and the build around it: limits, early ends, names, and failures that must
// leave no temporary folder behind.
#include "server/zip/zip_build.hpp"
#include "server/zip_archive_parse.hpp"
#include "server/zip/zip_pipeline.hpp"
#include "server/zip_test_tools.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> file_names(ZipEntries const& entries) {
  std::vector<std::string> names;
  for (auto const& f : entries.files) names.push_back(f.name);
  return sorted(names);
}

class ZipWalk : public ::testing::Test {
 protected:
  // entries is reset on every call, so each case in a loop starts empty. The stop flag is shared
  // with the test.
  ZipResult<void> walk(std::string_view dir, ZipLimits limits = {}) {
    entries = {};
    return collect_zip_entries(test::zip::open_folder(tree.path(dir)), entries, limits, stop);
  }
  TempTree tree;
  ZipEntries entries;
  std::atomic<bool> stop{false};
};

TEST_F(ZipWalk, NamesEntriesRelativeToTheZippedFolderAsText) {
  tree.file("Photos/a.txt", "1");
  tree.file("Photos/sub/b.txt", "22");
  // The backslash must become a separator and the 0xff byte must be replaced in the text name. The
  // loop below checks that the raw folder and leaf still find both files.
  tree.file("Photos/back\\slash.txt", "333");
  tree.file("Photos/bad-\xff-utf8.txt", "4444");
  tree.folder("Photos/sub/empty");
  ASSERT_TRUE(walk("Photos"));
  EXPECT_EQ(file_names(entries),
            (std::vector<std::string>{"a.txt", "back/slash.txt", "bad-\xEF\xBF\xBD-utf8.txt", "sub/b.txt"}));
  EXPECT_EQ(sorted(entries.dirs), (std::vector<std::string>{"sub", "sub/empty"}));
  // The total is 1 + 2 + 3 + 4 = 10 bytes, from the four file contents.
  EXPECT_EQ(entries.total_bytes, 10u);
  // Each file is found again by its folder's raw path and its own raw name.
  for (auto const& f : entries.files)
    EXPECT_TRUE(fs::exists(tree.path("Photos") / entries.folders.at(f.folder) / f.leaf)) << f.name;
}

// Deeper than the folders a walk keeps open, with too few descriptors left to hold one per level.
TEST_F(ZipWalk, ADeepTreeIsWalkedWithAFewDescriptors) {
  constexpr int kDepth = 120;
  std::string dir = "deep";
  for (int i = 0; i < kDepth; ++i) {
    dir += "/d";
    tree.file(dir + "/f.txt", "1");
  }
  // With 40 descriptors and 120 levels, keeping every level open at once would run out of
  // descriptors.
  test::zip::DescriptorCap const cap(40);
  ASSERT_TRUE(walk("deep"));
  EXPECT_EQ(entries.files.size(), std::size_t{kDepth});
  EXPECT_EQ(entries.dirs.size(), std::size_t{kDepth});
  // The deepest folder is "d/d/…/d" with 120 d's and 119 slashes, which is 239 characters, or 2 *
  // 120 - 1. The test expects it to be listed last.
  EXPECT_EQ(entries.dirs.back().size(), 2u * kDepth - 1);
  EXPECT_TRUE(std::all_of(entries.files.begin(), entries.files.end(),
                          [](ZipSourceFile const& f) { return f.name.ends_with("d/f.txt"); }));
}

// The names a walk saw, each swapped since for a link to an outside copy: the build fails, and
// the outside copy is never read.
TEST_F(ZipWalk, ANameSwappedForALinkAfterTheWalkIsNeverFollowed) {
  tree.file("outside/f.txt", "OUTSIDE");
  tree.file("outside/sub/f.txt", "OUTSIDE");
  struct Case {
    char const* swapped;
    char const* outside;
  };
  constexpr std::array<Case, 2> cases = {{{"share/f.txt", "outside/f.txt"}, {"share/sub", "outside/sub"}}};
  for (auto const& [swapped, outside] : cases) {
    SCOPED_TRACE(swapped);
    // Each case rebuilds share from scratch because the previous case left a link in it.
    fs::remove_all(tree.path("share"));
    tree.file("share/f.txt", "inside");
    tree.file("share/sub/f.txt", "inside");
    auto const root = test::zip::open_folder(tree.path("share"));
    entries = {};
    ASSERT_TRUE(collect_zip_entries(root, entries, {}, stop));
    // The swap happens after the walk recorded its names and before the pipeline opens them.
    fs::remove_all(tree.path(swapped));
    tree.link(swapped, tree.path(outside));
    DeflatePipeline pipeline(entries, root, tree.path(), 2, stop);
    bool refused = false;
    for (std::size_t i = 0; i < entries.files.size(); ++i) {
      auto data = pipeline.take(i);
      // A refused entry is counted rather than failed. The test only needs at least one refusal,
      // and no entry may yield the outside content.
      if (!data) {
        refused = true;
        continue;
      }
      // 6 is the length of "inside"; "OUTSIDE" would be 7.
      EXPECT_EQ(data->size, 6u) << entries.files[i].name;  // "inside", never "OUTSIDE"
    }
    EXPECT_TRUE(refused);
  }
}

TEST_F(ZipWalk, StopsAFolderOnceALimitIsPassed) {
  for (int i = 0; i < 10; ++i) tree.file("flat/f" + std::to_string(i), std::string(10, 'x'));
  struct Case {
    std::uint64_t max_files, max_bytes, files, bytes;
  };
  // Each file holds 10 bytes. With max_files 3, the walk stops after the fourth file, giving 40
  // bytes. With max_bytes 55, it stops after the sixth file, at 60 bytes. With both limits at 0,
  // one file of 10 bytes is already past them.
  constexpr std::array<Case, 5> cases = {{
      {10, 100, 10, 100},  // exactly at both limits: all of it
      {9, 1000, 10, 100},  // one file too many
      {3, 1000, 4, 40},    // ends right after the first file past the limit
      {100, 55, 6, 60},    // ends at the first byte past the limit
      {0, 0, 1, 10},
  }};
  for (auto const& [max_files, max_bytes, files, bytes] : cases) {
    SCOPED_TRACE(std::to_string(max_files) + " files / " + std::to_string(max_bytes) + " bytes");
    ASSERT_TRUE(walk("flat", {max_files, max_bytes}));
    EXPECT_EQ(entries.files.size(), files);
    EXPECT_EQ(entries.total_bytes, bytes);
    // Being exactly at a limit is allowed; exceeds_limits is true only when a count is strictly
    // greater than its limit.
    EXPECT_EQ(exceeds_limits(entries, {max_files, max_bytes}), files > max_files || bytes > max_bytes);
  }
}

TEST_F(ZipWalk, TheFolderAroundAStoppedOneGoesOnToItsOwnNextFile) {
  for (char const* dir : {"deep/x", "deep/y"})
    for (int i = 0; i < 3; ++i) tree.file(std::string(dir) + "/f" + std::to_string(i), "1");
  // One sub-folder stops after its second file; the other is still walked and stops after its first.
  ASSERT_TRUE(walk("deep", {1, 1000}));
  EXPECT_EQ(entries.files.size(), 3u);
  // Both sub-folders are listed, even though the limit cut their files short.
  EXPECT_EQ(entries.dirs.size(), 2u);
}

TEST_F(ZipWalk, ASetStopFlagEndsTheWalk) {
  tree.file("share/a.txt", "1");
  // The flag is set before the walk starts, so the walk must fail rather than return partial
  // entries.
  stop = true;
  auto r = walk("share");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "stopped");
}

// The writer looks at the flag before every entry, whether its deflating thread has finished it
// already or not.
TEST_F(ZipWalk, ASetStopFlagEndsThePipelineAtItsNextEntry) {
  tree.file("share/a.txt", "1");
  auto const root = test::zip::open_folder(tree.path("share"));
  ASSERT_TRUE(collect_zip_entries(root, entries, {}, stop));
  for (bool const deflated_first : {true, false}) {
    SCOPED_TRACE(deflated_first ? "entry deflated before the stop" : "stop as the pipeline starts");
    // A new pipeline is built for each case, and the flag is cleared first so the constructor does
    // not start already stopped.
    stop = false;
    DeflatePipeline pipeline(entries, root, tree.path(), 1, stop);
    // Waiting for the deflate to finish covers the case where the data is ready but must still be
    // withheld.
    if (deflated_first) pipeline.wait_deflated(0);
    stop = true;
    auto const data = pipeline.take(0);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().text, "stopped");
  }
}

TEST_F(ZipWalk, AMissingFolderFails) { EXPECT_FALSE(walk("nothing-here")); }

class ZipBuildFailures : public ::testing::Test {
 protected:
  void SetUp() override { tree.folder("tmp"); }
  ZipOutcome build(std::string_view dir, ZipLimits limits = {}) {
    // Every build uses two deflating threads and a fresh random name under tmp.
    ZipBuildOptions options{tree.path("tmp"), random_zip_dir_name(), limits, 2};
    return build_folder_zip(test::zip::open_folder(tree.path(dir)), options, stop);
  }
  // Counts the temporary folders under tmp, which is how each failure is shown to have cleaned up.
  int leftovers() const { return test::zip::zip_folders_in(tree.path("tmp")); }
  TempTree tree;
  std::atomic<bool> stop{false};
};

TEST_F(ZipBuildFailures, TooLargeReportsTheWalksTotalsAndWritesNothing) {
  for (int i = 0; i < 6; ++i) tree.file("six/f" + std::to_string(i), "abc");
  auto outcome = build("six", {5, 1000});
  ASSERT_TRUE(std::holds_alternative<ZipTooLarge>(outcome));
  EXPECT_EQ(std::get<ZipTooLarge>(outcome).files, 6u);
  // The walk's totals are reported even though they are over the limit: 6 files of 3 bytes each
  // make 18 bytes.
  EXPECT_EQ(std::get<ZipTooLarge>(outcome).total_bytes, 18u);
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(ZipBuildFailures, ASparseThreeGibFileIsRefusedByItsListedSize) {
  fs::path const big = tree.file("huge/big.bin");
  // Resizing an empty file makes it sparse, so it occupies almost no disk. The refusal must come
  // from the listed size alone, with no reading.
  fs::resize_file(big, 3ull << 30);
  auto outcome = build("huge");
  ASSERT_TRUE(std::holds_alternative<ZipTooLarge>(outcome));
  EXPECT_EQ(std::get<ZipTooLarge>(outcome).files, 1u);
  EXPECT_EQ(std::get<ZipTooLarge>(outcome).total_bytes, 3ull << 30);
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(ZipBuildFailures, EveryFailureLeavesNoFolderBehind) {
  tree.file("dup/a/b", "folder a, file b");
  // After the backslash becomes a separator, this file and dup/a/b both map to the entry name a/b.
  tree.file("dup/a\\b", "the same entry name once the backslash is a separator");
  tree.file("ok/a.txt", "fine");
  struct Case {
    char const* what;
    std::string_view dir;
    bool stopped;
    bool temp_base_is_a_file;
    char const* text;
  };
  std::array<Case, 4> const cases = {{
      {"two entries with one name", "dup", false, false, "duplicate entry name: a/b"},
      {"no folder to walk", "missing", false, false, "Bad file descriptor"},
      {"stopped", "ok", true, false, "stopped"},
      {"temporary folder cannot be made", "ok", false, true, "Not a directory"},
  }};
  for (auto const& [what, dir, stopped, temp_base_is_a_file, text] : cases) {
    SCOPED_TRACE(what);
    stop = stopped;
    fs::remove_all(tree.path("tmp"));
    // With tmp a regular file, the temporary folder cannot be created beneath it.
    if (temp_base_is_a_file)
      tree.file("tmp", "a file where the temporary folder should be");
    else
      tree.folder("tmp");
    auto outcome = build(dir);
    ASSERT_TRUE(std::holds_alternative<ZipFailed>(outcome));
    EXPECT_NE(std::get<ZipFailed>(outcome).text.find(text), std::string::npos) << std::get<ZipFailed>(outcome).text;
    // When tmp is a file, there is no folder to scan for leftovers, so the check is skipped.
    if (!temp_base_is_a_file) {
      EXPECT_EQ(leftovers(), 0);
    }
  }
}

TEST_F(ZipBuildFailures, AnEmptyFolderGivesAnEmptyArchive) {
  tree.folder("empty");
  tree.file("empty/.only-hidden", "x");
  auto outcome = build("empty");
  ASSERT_TRUE(std::holds_alternative<ZipBuild>(outcome));
  auto const& built = std::get<ZipBuild>(outcome);
  // 22 bytes is the end record alone, the same minimum the parser requires.
  EXPECT_EQ(built.size, 22u);  // the end record alone
  EXPECT_EQ(test::zip::python_names(built.zip_path), std::set<std::string>{});
}

TEST(ZipDirName, IsThePrefixAnd32LowerCaseHexDigits) {
  auto const a = random_zip_dir_name();
  auto const b = random_zip_dir_name();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 13u + 32u);
  EXPECT_TRUE(a->starts_with("vantorel-zip-"));
  // The search starts at 13, the length of "vantorel-zip-", so only the suffix must be lower-case
  // hex.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 13), std::string::npos);
}

}  // namespace
}  // namespace vt::server
