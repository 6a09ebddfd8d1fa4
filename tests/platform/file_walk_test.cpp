// The walk that stands in for lookups beneath a folder on kernels without them: no link is ever
// followed, at any step, whichever way the entry is opened.
#include "platform/file.hpp"
#include "platform/walk_without_links.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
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

// The callers tell these errors apart: a link (refused, or a folder swapped for one since it was
// listed) from a file in the way or a missing name.
TEST(FileWalk, EachRefusalSaysWhyWhateverTheEntryIsOpenedFor) {
  TempTree tree;
  tree.file("share/docs/readme.txt", "readme");
  tree.folder("outside");
  tree.link("share/to-docs", "docs");
  tree.link("share/docs/to-readme", "readme.txt");
  tree.link("share/out", tree.path("outside"));
  tree.link("share/dangling", "missing");
  UniqueFd const root(::open(tree.path("share").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  struct Case {
    char const* rel;
    int error;  // 0: opens
  };
  constexpr std::array<Case, 12> cases = {{
      {"", 0},
      {"docs", 0},
      {"docs/readme.txt", 0},
      {"to-docs/readme.txt", ELOOP},  // a link on the way
      {"docs/to-readme", ELOOP},      // a link at the end
      {"out", ELOOP},                 // ... leading out
      {"dangling", ELOOP},            // ... leading nowhere
      {"docs/readme.txt/x", ENOTDIR},
      {"docs/missing", ENOENT},
      {"docs/../out", EXDEV},  // never a step out, even one that would come back
      {"docs//readme.txt", EXDEV},
      {"docs/.", EXDEV},
  }};
  for (int flags : {O_RDONLY | O_NONBLOCK, O_PATH, O_PATH | O_DIRECTORY}) {
    for (auto const& [rel, error] : cases) {
      SCOPED_TRACE(std::string(rel) + " with flags " + std::to_string(flags));
      bool const file_as_folder = std::string_view(rel) == "docs/readme.txt" && (flags & O_DIRECTORY) != 0;
      auto opened = walk_without_links(root.get(), rel, flags);
      EXPECT_EQ(opened ? 0 : opened.error().value(), file_as_folder ? ENOTDIR : error);
    }
  }
}

}  // namespace
}  // namespace vt::platform
