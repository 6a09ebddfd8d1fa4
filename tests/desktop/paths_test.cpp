/*
 * Tests for turning a dropped text/uri-list into local paths and for choosing the app's data
 * folder. paths_from_uri_list keeps file URIs on the local host, percent-decodes them and stops at
 * a count cap. data_dir_for prefers an absolute XDG_DATA_HOME and otherwise falls back to
 * HOME/.local/share.
 */
#include "desktop/data_dir.hpp"
#include "desktop/drop_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::desktop {
namespace {

TEST(DropPaths, FileUrisBecomeLocalPathsAndTheRestIsSkipped) {
  std::string const list =
      "# a comment line\r\n"
      "file:///home/u/a%20b.txt\r\n"
      "https://example.com/x\r\n"
      "file:///home/u/%C3%A9t%C3%A9/%23%25.txt\n"
      "\n"
      "file://localhost/srv/x\n"
      "file://elsewhere/srv/y\n"
      "FILE:///upper\n"
      "file:///bad%zzescape\n"
      "mailto:a@b\n"
      "file:///last";  // no line end
  // Comment lines, blank lines, other schemes and other hosts are dropped, and so is the line with
  // the bad %zz escape. CRLF and LF both end a line, "FILE:" and "localhost" are accepted, and a
  // last line without an ending is kept.
  std::vector<std::string> const expected{"/home/u/a b.txt", "/home/u/\xc3\xa9t\xc3\xa9/#%.txt", "/srv/x", "/upper",
                                          "/last"};
  EXPECT_EQ(paths_from_uri_list(list), expected);
}

TEST(DropPaths, ThousandsOfPathsAreCapped) {
  std::string list;
  for (int i = 0; i < 25000; ++i) list += "file:///tmp/f" + std::to_string(i) + "\r\n";
  auto const paths = paths_from_uri_list(list);
  // The kept paths are the first ones, in order; ending at f9999 makes the default cap 10000.
  ASSERT_EQ(paths.size(), kMaxDroppedPaths);
  EXPECT_EQ(paths.back(), "/tmp/f9999");
  // The second argument overrides the default cap.
  EXPECT_EQ(paths_from_uri_list(list, 3).size(), 3u);
}

TEST(DataDir, XdgDataHomeThenHome) {
  struct Case {
    char const* xdg;
    char const* home;
    char const* expected;  // null: none
  };
  // A relative XDG_DATA_HOME is passed over like an empty one, while a missing or relative HOME
  // gives no folder at all.
  constexpr Case cases[] = {
      {"/x/data", "/home/u", "/x/data/app.id"},
      {nullptr, "/home/u", "/home/u/.local/share/app.id"},
      {"", "/home/u", "/home/u/.local/share/app.id"},
      {"relative/data", "/home/u", "/home/u/.local/share/app.id"},
      {nullptr, nullptr, nullptr},
      {nullptr, "relative", nullptr},
  };
  for (auto const& [xdg, home, expected] : cases) {
    SCOPED_TRACE(std::string(xdg ? xdg : "(unset)") + " / " + (home ? home : "(unset)"));
    auto dir = data_dir_for("app.id", xdg, home);
    if (!expected) EXPECT_FALSE(dir);
    else EXPECT_EQ(dir, std::filesystem::path(expected));
  }
  // An empty app id gives no folder, even with both variables usable.
  EXPECT_FALSE(data_dir_for("", "/x", "/home/u"));
}

}  // namespace
}  // namespace vt::desktop
