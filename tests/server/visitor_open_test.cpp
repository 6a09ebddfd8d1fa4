#include "server/files/visitor_open.hpp"

#include "support/descriptors_used_up.hpp"
#include "support/no_beneath_lookup.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>
#include <string_view>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

std::string read_all(platform::File const& file) {
  std::string out(64, '\0');
  auto n = file.read_at(0, out);
  out.resize(n ? *n : 0);
  return out;
}

// share/ holds links that stay inside (relative and absolute), links that lead out to a sibling
// whose name extends the share's, and a loop. The cached lookup takes no link at all; the checked
// one follows those that stay inside and names the file by the link's target.
class VisitorOpen : public ::testing::Test {
 protected:
  TempTree tree;
  fs::path share = fs::canonical(tree.folder("share"));

  void SetUp() override {
    tree.file("share/docs/readme.txt", "readme");
    tree.file("share/page.HTML", "<p>");
    tree.file("sharex/secret.txt", "secret");
    tree.link("share/relative", "docs");
    tree.link("share/absolute", share / "docs");
    tree.link("share/notes.txt", "page.HTML");
    tree.link("share/out", "../sharex");
    tree.link("share/loop-a", "loop-b");
    tree.link("share/loop-b", "loop-a");
  }
};

using V = OpenVerdict;
struct Row {
  std::string_view rel;
  std::optional<V> cached;  // none: missing or the pool, as far as the kernel's caches reach
  V checked;
  std::string_view body;  // of the opened file; the name that gives its type
  std::string_view name;
};
constexpr auto kRows = std::to_array<Row>({
    {"docs/readme.txt", V::opened, V::opened, "readme", "readme.txt"},
    {"//docs//readme.txt", V::opened, V::opened, "readme", "readme.txt"},
    {"relative/readme.txt", V::needs_pool, V::opened, "readme", "readme.txt"},
    {"absolute/readme.txt", V::needs_pool, V::opened, "readme", "readme.txt"},
    {"notes.txt", V::needs_pool, V::opened, "<p>", "page.HTML"},
    {"out/secret.txt", V::needs_pool, V::refused, "", ""},
    {"loop-a", V::needs_pool, V::missing, "", ""},
    {"missing.txt", V::missing, V::missing, "", ""},
    {"docs/readme.txt/more", std::nullopt, V::missing, "", ""},
    {"docs/../page.HTML", V::refused, V::refused, "", ""},
    {"con.txt", V::refused, V::refused, "", ""},
});

void expect_checked(fs::path const& share, Row const& row) {
  OpenedPath opened = open_checked(share, row.rel);
  ASSERT_EQ(opened.verdict, row.checked);
  if (row.checked != V::opened) return;
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(read_all(*opened.file), row.body);
  EXPECT_EQ(opened.path.filename(), row.name);
}

TEST_F(VisitorOpen, CachedLookupsTakeNoLinkAndCheckedOnesStayInside) {
  for (Row const& row : kRows) {
    SCOPED_TRACE(row.rel);
    // The checked lookup first: what it reads the kernel keeps, and a cached lookup can only
    // answer from that (a name never looked up is "ask the pool", not "missing").
    expect_checked(share, row);
    V const got = open_cached(share, row.rel).verdict;
    if (row.cached)
      EXPECT_EQ(got, *row.cached);
    else
      EXPECT_TRUE(got == V::missing || got == V::needs_pool);
  }
}

// A kernel without lookups beneath a folder: every request goes to the pool, whose walk decides
// exactly as the kernel's lookup does.
TEST_F(VisitorOpen, WithoutLookupsBeneathAFolderTheWalkDecidesTheSame) {
  test::NoBeneathLookup const no_lookup;
  for (Row const& row : kRows) {
    SCOPED_TRACE(row.rel);
    expect_checked(share, row);
    EXPECT_EQ(open_cached(share, row.rel).verdict, V::needs_pool);
  }
  for (std::string_view rel : {"", "docs/"})
    EXPECT_EQ(open_checked(share, rel).info.kind, platform::FileKind::directory);
}

TEST_F(VisitorOpen, TheRootItselfOpensAsAFolder) {
  for (std::string_view rel : {"", "/", "docs/"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(open_cached(share, rel).info.kind, platform::FileKind::directory);
    EXPECT_EQ(open_checked(share, rel).info.kind, platform::FileKind::directory);
  }
}

TEST_F(VisitorOpen, AnUnreadableFileIsStillExamined) {
  auto const locked = tree.file("share/locked.bin", "12345");
  fs::permissions(locked, fs::perms::none);
  if (platform::File::open_read(locked)) GTEST_SKIP() << "permissions do not bind this user";
  OpenedPath opened = open_checked(share, "locked.bin");
  EXPECT_EQ(opened.verdict, OpenVerdict::opened);
  EXPECT_FALSE(opened.file);
  EXPECT_EQ(opened.info.kind, platform::FileKind::regular);
  EXPECT_EQ(opened.info.size, 5u);
}

TEST_F(VisitorOpen, AVanishedRootLeavesTheCachedLookupToThePool) {
  fs::remove_all(share);
  // Refusals and misses too: the pool answers for the folder first.
  for (std::string_view rel : {"docs/readme.txt", "missing.txt", "docs/../page.HTML"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(open_cached(share, rel).verdict, OpenVerdict::needs_pool);
  }
  EXPECT_EQ(open_checked(share, "docs/readme.txt").verdict, OpenVerdict::missing);
}

// The root is stored canonical; one that became a link since is never followed on this thread.
TEST_F(VisitorOpen, ARootSwappedForALinkLeavesTheCachedLookupToThePool) {
  fs::rename(share, tree.path("moved"));
  tree.link("share", tree.path("moved"));
  EXPECT_EQ(open_cached(share, "docs/readme.txt").verdict, OpenVerdict::needs_pool);
}

// With no descriptor left nothing can be opened to tell whether an entry is there: a file, a
// folder and a name that does not exist all answer out_of_resources, never missing, whether the
// kernel looks beneath the folder or the walk does. What the path alone refuses stays refused.
TEST_F(VisitorOpen, WithoutDescriptorsNothingIsCalledMissing) {
  std::pair<std::string_view, V> const rows[] = {
      {"docs/readme.txt", V::out_of_resources}, {"docs", V::out_of_resources},
      {"missing.txt", V::out_of_resources},     {"docs/../page.HTML", V::refused},
      {"out/secret.txt", V::refused},
  };
  for (bool const walk : {false, true}) {
    std::optional<test::NoBeneathLookup> no_lookup;
    if (walk) no_lookup.emplace();
    std::vector<V> checked;
    std::vector<V> cached;
    {
      test::DescriptorsUsedUp const used_up;
      for (auto const& [rel, verdict] : rows) {
        checked.push_back(open_checked(share, rel).verdict);
        cached.push_back(open_cached(share, rel).verdict);
      }
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(std::string(walk ? "walk: " : "beneath: ") + std::string(rows[i].first));
      EXPECT_EQ(checked[i], rows[i].second);
      // The cached lookup leaves a walk to the pool; with a lookup of its own it cannot tell either.
      if (!walk && rows[i].second == V::out_of_resources) {
        EXPECT_EQ(cached[i], V::out_of_resources);
      }
    }
  }
}

}  // namespace
}  // namespace vt::server
