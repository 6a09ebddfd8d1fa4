// The walk that stands in for lookups beneath a folder on kernels without them: no link is ever
// followed, at any step, whichever way the entry is opened.
#include "platform/file.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

TEST(FileWalk, OpensRealEntriesAndRefusesEveryLink) {
  TempTree tree;
  tree.file("share/docs/readme.txt", "readme");
  tree.file("outside/secret.txt", "secret");
  tree.link("share/to-docs", "docs");
  tree.link("share/docs/to-readme", "readme.txt");
  tree.link("share/out", tree.path("outside"));
  fs::path const root = tree.path("share");
  using P = File::Purpose;
  for (P purpose : {P::read, P::info}) {
    auto file = File::open_walking(root, "docs/readme.txt", purpose);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->info().kind, FileKind::regular);
    EXPECT_EQ(file->info().size, 6u);
    EXPECT_EQ(File::open_walking(root, "", purpose)->info().kind, FileKind::directory);
    for (std::string_view rel : {"to-docs/readme.txt", "docs/to-readme", "out/secret.txt", "out", "to-docs",
                                 "docs/../out/secret.txt", "docs//readme.txt", "missing/readme.txt"}) {
      SCOPED_TRACE(rel);
      EXPECT_FALSE(File::open_walking(root, std::string(rel), purpose).has_value());
    }
  }
}

}  // namespace
}  // namespace vt::platform
