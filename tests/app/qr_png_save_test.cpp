/*
 * Tests saving a link as a QR PNG. save_qr_png_in writes qr_png's bytes under a given folder and
 * name and answers the full path or an error text. save_qr_png picks the folder itself from the
 * desktop user-folder settings and HOME, and stamps the name with the local time through
 * qr_png_file_name. Folder choice is tested in a forked child, because the settings are read once
 * per process; the child sets HOME, XDG_CONFIG_HOME and its working folder, saves, and prints its
 * result. Scan tests run zbarimg and rsvg-convert from PATH to check that both the saved picture
 * and the window's SVG decode to the link.
 */
#include "app/qr_png.hpp"
#include "app/qr_png_save.hpp"
#include "qr/qr_svg.hpp"
#include "run_program.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kLink = "https://quiet-river-stone-lamp.trycloudflare.com/";

// The local time zone for one test; the previous one comes back afterwards.
class LocalTimeZone {
 public:
  // Keeps the caller's TZ, if there is one, before replacing it, and calls tzset so the C
  // library's local time follows the new zone at once.
  explicit LocalTimeZone(char const* tz) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores or removes TZ and calls tzset again, so later tests see the zone they started with.
  ~LocalTimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(QrPngFileName, StampsTheLocalTime) {
  // POSIX TZ strings invert the sign, so this zone is five and a half hours ahead of UTC.
  LocalTimeZone const zone("<+0530>-5:30");
  auto const at = sys_days{2026y / 1 / 2} + 23h + 59min + 58s + 999ms;
  // 2026-01-02 23:59:58.999 UTC plus 5:30 is 2026-01-03 05:29:58.999; the milliseconds are
  // dropped, not rounded, and the date rolls over to the next day.
  EXPECT_EQ(qr_png_file_name(at), "Vantorel-QR-20260103-052958.png");
  // 03:04:05 UTC plus 5:30 gives 08:34:05 on the same day.
  EXPECT_EQ(qr_png_file_name(sys_days{2026y / 12 / 14} + 3h + 4min + 5s), "Vantorel-QR-20261214-083405.png");
}

TEST(SaveQrPng, WritesThePictureAndAnswersItsPath) {
  test::TempTree tree;
  auto const saved = save_qr_png_in(tree.root(), "a.png", kLink);
  ASSERT_TRUE(saved.has_value()) << saved.error().text;
  EXPECT_EQ(*saved, (tree.root() / "a.png").string());
  EXPECT_EQ(test::read_file(*saved), *qr_png(kLink));
  struct stat st {};
  ASSERT_EQ(::stat(saved->c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once; the expected
  // mode is 0644 without the masked bits.
  mode_t const mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);  // an ordinary document, not a private file

  // A folder ending in a separator gets no second one.
  auto const slash = save_qr_png_in(tree.root().string() + "/", "b.png", "");
  ASSERT_TRUE(slash.has_value());
  EXPECT_EQ(*slash, (tree.root() / "b.png").string());
}

TEST(SaveQrPng, ASecondSaveUnderTheSameNameReplacesTheFirst) {
  test::TempTree tree;
  // The first picture comes from a 300-letter text, so its bytes differ from the second picture's
  // and a leftover first file would be noticed.
  ASSERT_TRUE(save_qr_png_in(tree.root(), "same.png", std::string(300, 'x')).has_value());
  auto const second = save_qr_png_in(tree.root(), "same.png", kLink);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(test::read_file(*second), *qr_png(kLink));
}

TEST(SaveQrPng, FailuresWriteNothing) {
  test::TempTree tree;
  fs::path const file = tree.file("plain-file", "x");
  struct Case {
    std::string_view label;
    fs::path folder;
    std::string url;
    std::string error;
  };
  // Each error text is compared exactly, including the OS error number in parentheses, and no
  // q.png may appear in the tree root after any case.
  std::array const cases{
      Case{"text too long", tree.root(), std::string(5000, 'a'), "data too long"},
      Case{"folder missing", tree.path("missing"), std::string(kLink), "No such file or directory (os error 2)"},
      Case{"folder is a file", file, std::string(kLink), "Not a directory (os error 20)"},
  };
  for (auto const& [label, folder, url, error] : cases) {
    SCOPED_TRACE(label);
    auto const saved = save_qr_png_in(folder, "q.png", url);
    ASSERT_TRUE(saved.has_error());
    EXPECT_EQ(saved.error().text, error);
    EXPECT_FALSE(fs::exists(tree.path("q.png")));
  }
}

// What zbarimg reads in a picture: the decoded text, or "" when it finds no code.
std::string zbar_decode(fs::path const& picture) {
  test::ChildOutput const decoded = test::run_program({"zbarimg", "--quiet", "--raw", "--nodbus", picture.string()});
  // A failing exit, or output without a final line feed, counts as no code found; otherwise the
  // one trailing line feed is removed.
  if (decoded.exit_code != 0 || !decoded.out.ends_with('\n')) return "";
  return decoded.out.substr(0, decoded.out.size() - 1);
}

TEST(SaveQrPng, SavedPictureAndWindowSvgBothScanToTheLink) {
  test::TempTree tree;
  // Three kinds of link: the share link, a local address with a port, and a path with mixed case,
  // an underscore and a hyphen.
  for (std::string_view link : {kLink, std::string_view("http://192.168.1.20:49152/"),
                                std::string_view("https://link.vantorel.invalid/s/Ab3_x-9")}) {
    SCOPED_TRACE(link);
    auto const saved = save_qr_png_in(tree.root(), "scan.png", link);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(zbar_decode(*saved), link);

    auto const svg = qr::qr_svg(link);
    ASSERT_TRUE(svg.has_value());
    std::ofstream(tree.path("window.svg"), std::ios::binary) << *svg;
    // The SVG is rendered at 600 by 600 pixels and then scanned, so the window's picture is
    // checked the way a scanner would see it.
    test::ChildOutput const rendered = test::run_program({"rsvg-convert", "--width=600", "--height=600", "--format=png",
                                                          "--output=" + tree.path("window.png").string(),
                                                          tree.path("window.svg").string()});
    ASSERT_EQ(rendered.exit_code, 0);
    EXPECT_EQ(zbar_decode(tree.path("window.png")), link);
  }
}

// The command run in a fresh child process with its own HOME and working folder, and desktop
// settings that name the given folders (no settings file when they name none): GLib reads the
// settings once per process.
struct UserDirs {
  std::optional<std::string> downloads;
  std::optional<std::string> pictures;
};

std::string save_with_user_dirs(test::TempTree const& tree, UserDirs const& dirs, std::string const& home) {
  std::string settings;
  if (dirs.downloads) settings += "XDG_DOWNLOAD_DIR=\"" + *dirs.downloads + "\"\n";
  if (dirs.pictures) settings += "XDG_PICTURES_DIR=\"" + *dirs.pictures + "\"\n";
  // The previous settings file is removed first, so a case that names no folders runs with no file
  // at all rather than with the last case's file.
  fs::remove(tree.path("config/user-dirs.dirs"));
  if (!settings.empty()) tree.file("config/user-dirs.dirs", settings);
  fs::path const work = tree.folder("work");
  test::ChildOutput const child = test::run_forked([&] {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    // This changes only the child's working folder, so the parent's stays as it was.
    fs::current_path(work);
    auto const saved = save_qr_png(kLink);
    // The child prints "saved" and the path or "error" and the text, and the parent reads that
    // line from the pipe.
    return saved ? "saved " + *saved : "error " + saved.error().text;
  });
  EXPECT_EQ(child.exit_code, 0);
  return child.out;
}

TEST(SaveQrPng, GoesToDownloadsElsePicturesElseHomeAndAnswersAnAbsolutePath) {
  test::TempTree tree;
  fs::path const home = tree.folder("home");
  fs::path const dl = tree.folder("dl");
  fs::path const pics = tree.folder("home/pics");
  struct Case {
    std::string_view label;
    UserDirs dirs;
    std::vector<std::string_view> home_folders;  // made under the home folder first
    std::string home;
    fs::path expected;
  };
  // Cases in order of preference: a configured Downloads wins over everything; with only Pictures
  // configured, an existing ~/Downloads still comes first; with no settings, ~/Downloads is tried,
  // then ~/Pictures, then HOME itself. $HOME in the settings is expanded, and a relative HOME
  // resolves from the child's working folder to the absolute home.
  std::array const cases{
      Case{"both configured", {dl.string(), pics.string()}, {"Downloads"}, home.string(), dl},
      Case{"Pictures configured against HOME", {std::nullopt, "$HOME/pics"}, {"Pictures"}, home.string(), pics},
      Case{"Pictures configured, ~/Downloads exists", {std::nullopt, pics.string()}, {"Downloads"}, home.string(),
           home / "Downloads"},
      Case{"no settings, ~/Downloads exists", {}, {"Downloads", "Pictures"}, home.string(), home / "Downloads"},
      Case{"no settings, ~/Pictures exists", {}, {"Pictures"}, home.string(), home / "Pictures"},
      Case{"no settings, no such folder", {}, {}, home.string(), home},
      Case{"a relative HOME", {}, {}, "../home", home},
  };
  for (auto const& [label, dirs, home_folders, home_value, expected] : cases) {
    SCOPED_TRACE(label);
    // Downloads and Pictures are removed and rebuilt for each case, so one case's folders do not
    // steer the next.
    fs::remove_all(home / "Downloads");
    fs::remove_all(home / "Pictures");
    for (auto const folder : home_folders) fs::create_directory(home / folder);
    std::string const answer = save_with_user_dirs(tree, dirs, home_value);
    std::string const prefix = "saved " + expected.string() + "/Vantorel-QR-";
    ASSERT_TRUE(answer.starts_with(prefix)) << answer;
    // The time stamp has a fixed width, so only its length is checked, with an arbitrary date used
    // as the pattern.
    EXPECT_EQ(answer.size(), prefix.size() + std::string_view("20260101-000000.png").size()) << answer;
    EXPECT_EQ(test::read_file(answer.substr(std::string_view("saved ").size())), *qr_png(kLink));
  }
  EXPECT_TRUE(fs::is_empty(tree.path("work"))) << "nothing lands in the working folder";
}

TEST(SaveQrPng, AnUnwritableDownloadsFolderIsAnErrorNotPictures) {
  test::TempTree tree;
  fs::path const pictures = tree.folder("pics");
  std::string const answer =
      save_with_user_dirs(tree, {tree.path("gone").string(), pictures.string()}, tree.root().string());
  // A configured Downloads folder that does not exist fails with the OS error instead of falling
  // back to Pictures.
  EXPECT_EQ(answer, "error No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(pictures));
}

}  // namespace
}  // namespace vt::app
