/*
 * Checks the two guards a visitor's path passes through before any file under a share is opened.
 * is_bad_windows_component judges a single name: device names with any extension, names ending in
 * a dot or blank, and names holding a colon are refused. resolve_visitor_path joins a visitor's
 * relative path to a share root and gives a canonical path that stays inside the real root,
 * following links. It gives nullopt when any step fails. A missing tail is allowed, and a root
 * that does not exist is used as given.
 */
#include "server/files/path_resolve.hpp"

#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <utility>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Device names count only with a digit 1 to 9 after COM or LPT, so "COM0" and "COM10" pass.
// Leading blanks pass, while ".." is refused through its trailing dot.
TEST(IsBadWindowsComponent, DeviceNamesTrailingDotsAndBlanksAndColons) {
  constexpr auto cases = std::to_array<std::pair<std::string_view, bool>>({
      {"", false},
      {"con", true},        {"CON", true},         {"con.txt", true},    {"nul.tar.gz", true},
      {"Lpt3", true},       {"com9.log", true},    {"aux", true},        {"PrN", true},
      {"COM0", false},      {"COM10", false},      {"LPT", false},       {"a.con", false},
      {"console", false},   {"con_x", false},
      {"trail.", true},     {"trail ", true},      {"..", true},         {" lead", false},
      {"a:b", true},        {"c:", true},          {"ok.txt", false},    {"%2F", false},
  });
  for (auto const& [piece, bad] : cases) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(is_bad_windows_component(piece), bad);
  }
}

// share/ holds docs/2024, a link staying inside and links leading out to a sibling folder whose
// name extends the share's name, so a prefix test on text would let it through.
class ResolveVisitorPath : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so both folders already exist when the links into and
  // out of them are made.
  TempTree tree;
  fs::path share = tree.folder("share");
  fs::path outside = tree.folder("sharex");

  void SetUp() override {
    tree.folder("share/docs/2024");
    tree.file("share/docs/readme.txt", "r");
    tree.file("sharex/secret.txt", "s");
    tree.link("share/inside", "docs");
    tree.link("share/out", "../sharex");
    tree.link("share/docs/secret-link.txt", "../../sharex/secret.txt");
  }
  // fs::canonical throws if the path is missing, so it is only used on paths the fixture made.
  fs::path canon(fs::path const& p) { return fs::canonical(p); }
};

// Every refused path fails as a whole, including "docs/..", which would still land inside the
// share, and links whose target lies outside.
TEST_F(ResolveVisitorPath, RefusesTraversalBackslashNulAndWindowsNames) {
  constexpr std::array<std::string_view, 16> refused = {
      "..", "docs/../..", "docs/..", "./docs", "docs/.", "docs\\2024", "..\\sharex", "con",
      "docs/con.txt", "docs/a:b", "docs.", "docs ", "out", "out/secret.txt", "docs/secret-link.txt",
      "inside/../../sharex",
  };
  for (std::string_view rel : refused) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(resolve_visitor_path(share, rel), std::nullopt);
  }
  // The length is given, so the view keeps the NUL and the bytes after it.
  EXPECT_EQ(resolve_visitor_path(share, std::string_view("docs\0/x", 7)), std::nullopt);
}

TEST_F(ResolveVisitorPath, ResolvesInsideTheShareFollowingLinks) {
  fs::path const base = canon(share);
  constexpr auto cases = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"", ""},
      {"docs", "docs"},
      {"docs//2024/", "docs/2024"},
      {"//docs///readme.txt", "docs/readme.txt"},
      {"inside", "docs"},
      {"inside/2024", "docs/2024"},
      {"%2F", "%2F"},                    // a literal name, never decoded again
      {"missing/new file.txt", "missing/new file.txt"},  // not there yet: the caller answers 404
  });
  for (auto const& [rel, want] : cases) {
    SCOPED_TRACE(rel);
    auto got = resolve_visitor_path(share, rel);
    ASSERT_TRUE(got.has_value());
    // An empty expectation means the root itself, because base / "" would add a trailing
    // separator.
    EXPECT_EQ(*got, want.empty() ? base : base / fs::path(std::string(want)));
  }
}

// Containment is checked against the real folder behind the link, so "out" is still refused
// through it.
TEST_F(ResolveVisitorPath, RootGivenThroughALinkIsMadeCanonicalFirst) {
  fs::path const via_link = tree.link("share-link", "share");
  auto got = resolve_visitor_path(via_link, "docs/readme.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, canon(share) / "docs" / "readme.txt");
  EXPECT_EQ(resolve_visitor_path(via_link, "out/secret.txt"), std::nullopt);
}

// With no root to make canonical, the pieces are appended to it unchanged, and "" yields the root.
TEST(ResolveVisitorPathMissingRoot, UsesTheRootAsGiven) {
  TempTree tree;
  fs::path const gone = tree.path("gone");
  EXPECT_EQ(resolve_visitor_path(gone, "a/b"), gone / "a" / "b");
  EXPECT_EQ(resolve_visitor_path(gone, ""), gone);
}

}  // namespace
}  // namespace vt::server
