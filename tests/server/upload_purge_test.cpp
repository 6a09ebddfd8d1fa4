// What a restart removes of uploads a crash cut short: part files and reservations at any depth
// an upload can reach, recognised by their markers, never a visitor's own empty file and never
// anything behind a link.
#include "platform/upload_fs.hpp"
#include "server/startup_cleanup.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

std::set<std::string> entries_below(fs::path const& folder) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(folder).generic_string());
  return names;
}

// A reservation as an upload makes it: the marker first, then the final name linked to it.
void reserve(TempTree const& tree, std::string const& folder, std::string const& token, std::string const& name) {
  tree.file(folder + "/.vtupload-" + token + ".link");
  fs::create_hard_link(tree.path(folder + "/.vtupload-" + token + ".link"), tree.path(folder + "/" + name));
}

TEST(PurgeUnfinishedUploads, RemovesPartsAndEmptyReservationsAtAnyDepthOnly) {
  TempTree tree;
  std::string const deep = "_uploads/1/2/3/4/5/6/7/8/9/10/11/12";
  tree.file("_uploads/.vtupload-top.part", "partial");
  tree.file(deep + "/.vtupload-deep.part", "partial");
  reserve(tree, "_uploads/a/b", "c1", "report.pdf");
  reserve(tree, "_uploads/a/b", "c2", "filled.txt");
  std::ofstream(tree.path("_uploads/a/b/filled.txt")) << "the owner wrote here";
  reserve(tree, "_uploads/a/b", "c3", "finished.txt");
  fs::remove(tree.path("_uploads/a/b/finished.txt"));  // moved away: only the marker is left
  tree.file("_uploads/a/b/finished.txt", "");           // then a visitor's own empty upload
  tree.file("_uploads/a/b/empty.txt", "");
  // Where the file system has no hard links, a small record names the reservation.
  tree.file("_uploads/a/.vtupload-n1.name", "named.bin");
  tree.file("_uploads/a/named.bin", "");
  tree.file("_uploads/a/.vtupload-n2.name", "../escape.txt");
  tree.file("_uploads/escape.txt", "");
  tree.file("_uploads/.vtupload-keep", "only the prefix");
  tree.file("_uploads/notes.part", "only the suffix");
  // Behind a link: someone else's files, whatever their names.
  tree.file("outside/.vtupload-o.part", "x");
  reserve(tree, "outside", "o1", "theirs.txt");
  tree.link("_uploads/a/out", "../../outside");

  purge_partial_uploads(tree.path("_uploads"));

  std::set<std::string> const expected = {
      ".vtupload-keep", "notes.part", "escape.txt", "a", "a/out", "a/b", "a/b/filled.txt", "a/b/finished.txt",
      "a/b/empty.txt", "1", "1/2", "1/2/3", "1/2/3/4", "1/2/3/4/5", "1/2/3/4/5/6", "1/2/3/4/5/6/7",
      "1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8/9", "1/2/3/4/5/6/7/8/9/10", "1/2/3/4/5/6/7/8/9/10/11",
      "1/2/3/4/5/6/7/8/9/10/11/12"};
  EXPECT_EQ(entries_below(tree.path("_uploads")), expected);
  EXPECT_EQ(entries_below(tree.path("outside")),
            (std::set<std::string>{".vtupload-o.part", ".vtupload-o1.link", "theirs.txt"}));
}

}  // namespace
}  // namespace vt::server
