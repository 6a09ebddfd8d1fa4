// The file-system side of folder archives: private temporary folders that are ours alone and say
// whether a living process still uses them, lookups that never follow a link, and the reader and
// files the writer uses.
#include "platform/zip_fs.hpp"
#include "server/zip_test_tools.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <unistd.h>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

TEST(PrivateTempDir, IsCreatedOwnerOnlyAndNeverReused) {
  TempTree tree;
  fs::path const dir = tree.path("missing/parent/vantorel-zip-x");
  // The missing parents must be created along the way.
  auto guard = TempDirGuard::create(dir);
  ASSERT_TRUE(guard);
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // Someone else got there first (a folder, or a link planted under the name): refused.
  EXPECT_FALSE(TempDirGuard::create(dir));
  tree.link("planted", tree.path("elsewhere"));
  tree.folder("elsewhere");
  EXPECT_FALSE(TempDirGuard::create(tree.path("planted")));
  EXPECT_TRUE(fs::is_directory(dir));  // the refusals left the first folder alone
}

TEST(PrivateTempDir, TheGuardRemovesItsFolderButNeverWhatALinkLeadsTo) {
  TempTree tree;
  {
    auto guard = TempDirGuard::create(tree.path("ours"));
    ASSERT_TRUE(guard);
    tree.file("ours/archive.zip", "data");
    // The guard must remove nested content, and the link-out link as a link, not through it.
    tree.file("ours/nested/deeper.bin", "data");
    tree.link("ours/link-out", tree.path("precious"));
  }
  EXPECT_FALSE(fs::exists(tree.path("ours")));

  tree.file("precious/keep.txt", "keep");
  {
    auto guard = TempDirGuard::create(tree.path("swapped"));
    ASSERT_TRUE(guard);
    // The guard's folder moves away and a link takes its name. The guard must then leave the
    // link's target untouched.
    fs::rename(tree.path("swapped"), tree.path("moved-away"));
    tree.link("swapped", tree.path("precious"));
  }
  EXPECT_TRUE(fs::exists(tree.path("precious/keep.txt")));
  // Even the planted link itself is left in place.
  EXPECT_TRUE(fs::is_symlink(tree.path("swapped")));
}

// What a starting server is told of each leftover, and what it may remove.
TEST(LeftoverDir, OnlyOurOwnRealFoldersAreOfferedAndALiveLockShowsThroughIt) {
  TempTree tree;
  auto live = TempDirGuard::create(tree.path("live"));
  ASSERT_TRUE(live);
  tree.file("dead/archive.zip", "left by a process that died");
  tree.folder("target");
  tree.link("link", tree.path("target"));
  tree.file("not-a-folder", "x");
  fs::path const foreign = tree.folder("foreign");
  // This gives the folder an owner other than the running process. ASSERT_EQ ends the test if
  // chown is not permitted.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

  struct Case {
    char const* name;
    // seen stays nullopt unless the callback runs, which shows whether a path was offered at all.
    std::optional<bool> abandoned;  // none: never offered
  };
  std::array<Case, 5> const cases = {{
      {"live", false},
      {"dead", true},
      {"link", std::nullopt},
      {"not-a-folder", std::nullopt},
      {"foreign", std::nullopt},
  }};
  for (auto const& [name, abandoned] : cases) {
    SCOPED_TRACE(name);
    std::optional<bool> seen;
    remove_own_dir_if(tree.path(name), [&seen](LeftoverDir const& dir) {
      seen = dir.abandoned;
      return false;
    });
    EXPECT_EQ(seen, abandoned);
  }
  // A callback returning true asks for removal. The link must survive that request, and so must
  // its target.
  remove_own_dir_if(tree.path("dead"), [](LeftoverDir const&) { return true; });
  remove_own_dir_if(tree.path("link"), [](LeftoverDir const&) { return true; });
  EXPECT_FALSE(fs::exists(tree.path("dead")));
  EXPECT_TRUE(fs::is_symlink(tree.path("link")));
  EXPECT_TRUE(fs::is_directory(tree.path("target")));
}

TEST(FolderWithoutLinks, OpensEachStepBeneathItsBaseAndRefusesEveryLink) {
  TempTree tree;
  tree.file("base/a/b/file.txt", "x");
  tree.folder("outside/b");
  tree.link("base/to-a", tree.path("base/a"));
  tree.link("base/a/out", tree.path("outside"));
  UniqueFd const base = test::zip::open_folder(tree.path("base"));
  ASSERT_TRUE(base.valid());
  struct Case {
    char const* rel;
    int error;  // 0: opens
  };
  constexpr std::array<Case, 6> cases = {{
      {"", 0},
      {"a/b", 0},
      {"to-a/b", ELOOP},    // a link on the way
      {"a/out", ELOOP},     // a link at the end
      {"a/b/file.txt", ENOTDIR},
      {"a/missing", ENOENT},
  }};
  for (auto const& [rel, error] : cases) {
    SCOPED_TRACE(rel);
    auto opened = open_folder_without_links(base.get(), rel);
    if (error == 0)
      EXPECT_TRUE(opened);
    else
      EXPECT_EQ(opened ? 0 : opened.error().value(), error);
  }
}

TEST(DirectoryReader, ReportsEachEntrysOwnKindWithoutFollowingLinks) {
  TempTree tree;
  tree.file("d/file.txt", "12345");
  tree.folder("d/folder");
  tree.link("d/link", tree.path("d/file.txt"));
  tree.link("d/to-folder", tree.path("d/folder"));

  auto reader = DirectoryReader::open(test::zip::open_folder(tree.path("d")));
  ASSERT_TRUE(reader);
  std::map<std::string, std::pair<EntryKind, std::uint64_t>> seen;
  for (;;) {
    auto next = reader->next();
    ASSERT_TRUE(next);
    if (!*next) break;
    seen[(*next)->name] = {(*next)->kind, (*next)->size};
  }
  std::map<std::string, std::pair<EntryKind, std::uint64_t>> const expected = {
      {"file.txt", {EntryKind::regular, 5}},
      {"folder", {EntryKind::directory, 0}},
      {"link", {EntryKind::other, 0}},
      {"to-folder", {EntryKind::other, 0}}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(reader->open_child("folder"));
  // open_child must refuse a link even when it points to a folder.
  EXPECT_FALSE(reader->open_child("to-folder"));  // a link in the folder's place
}

TEST(OutputFile, AppendsTheFirstBytesOfAScratchFile) {
  TempTree tree;
  auto scratch = OutputFile::create_scratch(tree.root());
  ASSERT_TRUE(scratch);
  // The scratch file leaves no name in the folder.
  EXPECT_TRUE(fs::is_empty(tree.root()));  // nameless
  std::string const data(200'000, 'z');
  ASSERT_TRUE(scratch->write_all(data));
  auto out = OutputFile::create(tree.path("out.bin"));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write_all(std::string_view("head")));
  // Only the first 150,000 of the 200,000 written bytes are copied, starting from the beginning of
  // the scratch file rather than its current write position.
  ASSERT_TRUE(out->append_copy(*scratch, 150'000));
  ASSERT_TRUE(out->close());
  // The output must hold the head followed by exactly that prefix.
  EXPECT_EQ(test::zip::read_file(tree.path("out.bin")), "head" + data.substr(0, 150'000));
}

}  // namespace
}  // namespace vt::platform
