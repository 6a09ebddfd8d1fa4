// What a restart removes of uploads a crash cut short: part files and reservations at any depth
// an upload can reach, recognised by their markers, never a visitor's own empty file and never
// anything behind a link.
#include "platform/upload_fs.hpp"
#include "server/startup_cleanup.hpp"
#include "support/folder_entries.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::entries_below;
using test::TempTree;

// Tokens as the server makes them: 64 lower-case hexadecimal digits.
std::string token(char digit) { return std::string(64, digit); }

// A reservation as an upload makes it: the marker first, then the final name linked to it.
void reserve(TempTree const& tree, std::string const& folder, std::string const& tok, std::string const& name) {
  tree.file(folder + "/.vtupload-" + tok + ".link");
  fs::create_hard_link(tree.path(folder + "/.vtupload-" + tok + ".link"), tree.path(folder + "/" + name));
}

TEST(PurgeUnfinishedUploads, RemovesPartsAndEmptyReservationsAtAnyDepthOnly) {
  TempTree tree;
  std::string const deep = "_uploads/1/2/3/4/5/6/7/8/9/10/11/12";
  tree.file("_uploads/.vtupload-" + token('0') + ".part", "partial");
  tree.file(deep + "/.vtupload-" + token('1') + ".part", "partial");
  reserve(tree, "_uploads/a/b", token('2'), "report.pdf");
  reserve(tree, "_uploads/a/b", token('3'), "filled.txt");
  std::ofstream(tree.path("_uploads/a/b/filled.txt")) << "the owner wrote here";
  reserve(tree, "_uploads/a/b", token('4'), "finished.txt");
  fs::remove(tree.path("_uploads/a/b/finished.txt"));  // moved away: only the marker is left
  tree.file("_uploads/a/b/finished.txt", "");           // then a visitor's own empty upload
  tree.file("_uploads/a/b/empty.txt", "");
  // Where the file system has no hard links, a small record names the reservation.
  tree.file("_uploads/a/.vtupload-" + token('5') + ".name", "named.bin");
  tree.file("_uploads/a/named.bin", "");
  tree.file("_uploads/a/.vtupload-" + token('6') + ".name", "../escape.txt");
  tree.file("_uploads/escape.txt", "");
  // Behind a link: someone else's files, whatever their names.
  tree.file("outside/.vtupload-" + token('7') + ".part", "x");
  reserve(tree, "outside", token('8'), "theirs.txt");
  tree.link("_uploads/a/out", "../../outside");

  purge_partial_uploads(tree.path("_uploads"));

  std::set<std::string> const expected = {
      "escape.txt", "a", "a/out", "a/b", "a/b/filled.txt", "a/b/finished.txt", "a/b/empty.txt", "1", "1/2", "1/2/3",
      "1/2/3/4", "1/2/3/4/5", "1/2/3/4/5/6", "1/2/3/4/5/6/7", "1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8/9",
      "1/2/3/4/5/6/7/8/9/10", "1/2/3/4/5/6/7/8/9/10/11", "1/2/3/4/5/6/7/8/9/10/11/12"};
  EXPECT_EQ(entries_below(tree.path("_uploads")), expected);
  EXPECT_EQ(entries_below(tree.path("outside")),
            (std::set<std::string>{".vtupload-" + token('7') + ".part", ".vtupload-" + token('8') + ".link",
                                   "theirs.txt"}));
}

TEST(PurgeUnfinishedUploads, NeverCleansAnUploadsFolderThatLeadsOut) {
  TempTree tree;
  tree.file("outside/.vtupload-" + token('9') + ".part", "someone else's");
  tree.link("share/_uploads", "../outside");
  purge_partial_uploads(tree.path("share/_uploads"));
  EXPECT_EQ(entries_below(tree.path("outside")), (std::set<std::string>{".vtupload-" + token('9') + ".part"}));
}

// Visitors may upload dot-names, so only the exact form of the server's own names is taken for
// its leftovers: a visitor's ".vtupload-notes.link", or a ".name" file that names another of
// their files, stays with everything it names.
TEST(PurgeUnfinishedUploads, KeepsVisitorsLookAlikeFiles) {
  TempTree tree;
  std::vector<std::string> const visitors = {
      ".vtupload-notes.link",
      ".vtupload-mine.name",
      "a.txt",  // named by the look-alike record above, and empty
      ".vtupload-" + token('A') + ".part",  // upper-case: never a token of ours
      ".vtupload-" + token('0').substr(0, 63) + ".part",  // one digit short
      ".vtupload-" + token('0') + "0.part",               // one digit more
      ".vtupload-" + token('0') + ".part.txt",
      ".vtupload-" + token('0') + ".lnk",
      ".vtupload-keep",
      "notes.part",
  };
  tree.file("_uploads/.vtupload-notes.link", "10 bytes..");
  tree.file("_uploads/.vtupload-mine.name", "a.txt");
  tree.file("_uploads/a.txt", "");
  for (std::size_t i = 3; i < visitors.size(); ++i) tree.file("_uploads/" + visitors[i], "visitor's");
  tree.file("_uploads/sub/.vtupload-" + token('e') + ".part", "crash leftover");

  purge_partial_uploads(tree.path("_uploads"));

  std::set<std::string> expected(visitors.begin(), visitors.end());
  expected.insert("sub");
  EXPECT_EQ(entries_below(tree.path("_uploads")), expected);
}

}  // namespace
}  // namespace vt::server
