// The file-system side of folder archives: private temporary folders that are ours alone, and
// the reader and files the writer uses.
#include "platform/zip_fs.hpp"
#include "server/zip_test_tools.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

TEST(PrivateTempDir, IsCreatedOwnerOnlyAndNeverReused) {
  TempTree tree;
  fs::path const dir = tree.path("missing/parent/vantorel-zip-x");
  ASSERT_TRUE(create_private_dir_exclusive(dir));
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // Someone else got there first (a folder, or a link planted under the name): refused.
  EXPECT_FALSE(create_private_dir_exclusive(dir));
  tree.link("planted", tree.path("elsewhere"));
  tree.folder("elsewhere");
  EXPECT_FALSE(create_private_dir_exclusive(tree.path("planted")));
}

TEST(PrivateTempDir, TheGuardRemovesItsFolderButNeverWhatALinkLeadsTo) {
  TempTree tree;
  {
    TempDirGuard guard(tree.folder("ours"));
    tree.file("ours/archive.zip", "data");
  }
  EXPECT_FALSE(fs::exists(tree.path("ours")));

  tree.file("precious/keep.txt", "keep");
  {
    TempDirGuard guard(tree.folder("swapped"));
    fs::remove(tree.path("swapped"));
    tree.link("swapped", tree.path("precious"));
  }
  EXPECT_TRUE(fs::exists(tree.path("precious/keep.txt")));
}

TEST(DirectoryReader, ReportsEachEntrysOwnKindWithoutFollowingLinks) {
  TempTree tree;
  tree.file("d/file.txt", "12345");
  tree.folder("d/folder");
  tree.link("d/link", tree.path("d/file.txt"));
  tree.link("to-d", tree.path("d"));
  EXPECT_FALSE(DirectoryReader::open(tree.path("to-d")));  // a link in the folder's place

  auto reader = DirectoryReader::open(tree.path("d"));
  ASSERT_TRUE(reader);
  std::map<std::string, std::pair<EntryKind, std::uint64_t>> seen;
  for (;;) {
    auto next = reader->next();
    ASSERT_TRUE(next);
    if (!*next) break;
    seen[(*next)->name] = {(*next)->kind, (*next)->size};
  }
  std::map<std::string, std::pair<EntryKind, std::uint64_t>> const expected = {
      {"file.txt", {EntryKind::regular, 5}}, {"folder", {EntryKind::directory, 0}}, {"link", {EntryKind::other, 0}}};
  EXPECT_EQ(seen, expected);
}

TEST(OutputFile, AppendsTheFirstBytesOfAScratchFile) {
  TempTree tree;
  auto scratch = OutputFile::create_scratch(tree.root());
  ASSERT_TRUE(scratch);
  EXPECT_TRUE(fs::is_empty(tree.root()));  // nameless
  std::string const data(200'000, 'z');
  ASSERT_TRUE(scratch->write_all(data));
  auto out = OutputFile::create(tree.path("out.bin"));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write_all(std::string_view("head")));
  ASSERT_TRUE(out->append_copy(*scratch, 150'000));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(test::zip::read_file(tree.path("out.bin")), "head" + data.substr(0, 150'000));
}

}  // namespace
}  // namespace vt::platform
