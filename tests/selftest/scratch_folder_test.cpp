// The scratch folder in the shared temp folder: ours and private, never someone else's.
#include "selftest/scratch_folder.hpp"

#include "platform/private_temp_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vt::selftest {
namespace {

namespace fs = std::filesystem;

// symlink_status reads a link's own mode, not its target's. The mask drops any bits outside the
// permissions, so the result compares directly with owner_all.
fs::perms mode_of(fs::path const& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

class ScratchFolderTest : public ::testing::Test {
 protected:
  test::TempTree temp;
  test::ScopedEnv env;
  // The default folder that choose_scratch_folder is expected to pick under TMPDIR.
  fs::path const named = temp.path() / "vantorel-selftest";
  // Pointing TMPDIR at the test tree keeps the default folder inside it.
  void SetUp() override { env.set("TMPDIR", temp.path().string()); }

  // A fresh unique folder beside the taken name, private, and the taken name left alone.
  void expect_fresh_folder_beside(fs::path const& got) {
    EXPECT_NE(got, named);
    EXPECT_EQ(got.parent_path(), temp.path());
    EXPECT_TRUE(got.filename().string().starts_with("vantorel-selftest-")) << got;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(got)));
    EXPECT_EQ(mode_of(got), fs::perms::owner_all);
  }
};

// An empty argument means the default name; the new folder is made owner-only.
TEST_F(ScratchFolderTest, AMissingFolderIsMadePrivate) {
  EXPECT_EQ(choose_scratch_folder(""), named);
  EXPECT_EQ(mode_of(named), fs::perms::owner_all);
}

// An argument of only spaces counts as empty. An existing folder of ours that is open to all is
// narrowed to 0700, and its files are kept.
TEST_F(ScratchFolderTest, OurOwnFolderIsReusedAndNarrowed) {
  fs::create_directory(named);
  fs::permissions(named, fs::perms::all);
  std::ofstream(named / "kept.txt") << "from the first run";
  EXPECT_EQ(choose_scratch_folder("   "), named);
  EXPECT_EQ(mode_of(named), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(named / "kept.txt"));
}

// A symlink to a directory, and a plain file, in place of the name both lead to a new folder
// beside them. The link itself is left as it was, and nothing is written into its target.
TEST_F(ScratchFolderTest, ANamePlantedAsALinkOrAFileIsNeverUsed) {
  fs::path const target = temp.path() / "elsewhere";
  fs::create_directory(target);
  fs::create_directory_symlink(target, named);
  expect_fresh_folder_beside(choose_scratch_folder(""));
  EXPECT_TRUE(fs::is_symlink(named));
  EXPECT_TRUE(fs::is_empty(target));

  fs::remove(named);
  std::ofstream(named) << "a file";
  expect_fresh_folder_beside(choose_scratch_folder(""));
}

// Giving the folder to another user needs root, so the test is skipped for any other user.
TEST_F(ScratchFolderTest, AnotherUsersFolderIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directory(named);
  ASSERT_EQ(::chown(named.c_str(), 65534, 65534), 0);
  expect_fresh_folder_beside(choose_scratch_folder(""));
}

// A given path is used as it is, spaces included, and its missing parents are created.
TEST_F(ScratchFolderTest, AGivenFolderIsUsedVerbatimWithItsMissingParents) {
  std::string const given = (temp.path() / " padded " / "inner ").string();
  EXPECT_EQ(choose_scratch_folder(given), fs::path(given));
  EXPECT_TRUE(fs::is_directory(given));
}

// The marker for 1234 is "vantorel-selftest-1234", with no line end. Writing into a missing folder
// fails rather than creating the folder.
TEST_F(ScratchFolderTest, TheMarkerIsWrittenExactlyWithoutALineEnd) {
  fs::create_directory(named);
  ASSERT_TRUE(write_marker(named, marker_text(1234)).has_value());
  std::ifstream in(named / "selftest-marker.txt", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "vantorel-selftest-1234");
  EXPECT_FALSE(write_marker(temp.path() / "missing", "x").has_value());
}

}  // namespace
}  // namespace vt::selftest
