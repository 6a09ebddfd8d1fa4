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

namespace vt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kLink = "https://quiet-river-stone-lamp.trycloudflare.com/";

// The local time zone for one test; the previous one comes back afterwards.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(char const* tz) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalTimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(QrPngFileName, StampsTheLocalTime) {
  LocalTimeZone const zone("<+0530>-5:30");
  auto const at = sys_days{2026y / 1 / 2} + 23h + 59min + 58s + 999ms;
  EXPECT_EQ(qr_png_file_name(at), "Vantorel-QR-20260103-052958.png");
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
  if (decoded.exit_code != 0 || !decoded.out.ends_with('\n')) return "";
  return decoded.out.substr(0, decoded.out.size() - 1);
}

TEST(SaveQrPng, SavedPictureAndWindowSvgBothScanToTheLink) {
  test::TempTree tree;
  for (std::string_view link : {kLink, std::string_view("http://192.168.1.20:49152/"),
                                std::string_view("https://link.vantorel.invalid/s/Ab3_x-9")}) {
    SCOPED_TRACE(link);
    auto const saved = save_qr_png_in(tree.root(), "scan.png", link);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(zbar_decode(*saved), link);

    auto const svg = qr::qr_svg(link);
    ASSERT_TRUE(svg.has_value());
    std::ofstream(tree.path("window.svg"), std::ios::binary) << *svg;
    test::ChildOutput const rendered = test::run_program({"rsvg-convert", "--width=600", "--height=600", "--format=png",
                                                          "--output=" + tree.path("window.png").string(),
                                                          tree.path("window.svg").string()});
    ASSERT_EQ(rendered.exit_code, 0);
    EXPECT_EQ(zbar_decode(tree.path("window.png")), link);
  }
}

// The command run in a fresh child process whose desktop settings name the given folders: the
// settings are read once per process.
struct UserDirs {
  std::optional<std::string> downloads;
  std::optional<std::string> pictures;
};

std::string save_with_user_dirs(test::TempTree const& tree, UserDirs const& dirs) {
  std::string settings;
  if (dirs.downloads) settings += "XDG_DOWNLOAD_DIR=\"" + *dirs.downloads + "\"\n";
  if (dirs.pictures) settings += "XDG_PICTURES_DIR=\"" + *dirs.pictures + "\"\n";
  tree.file("config/user-dirs.dirs", settings);
  fs::path const work = tree.folder("work");
  test::ChildOutput const child = test::run_forked([&] {
    ::setenv("HOME", tree.root().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    fs::current_path(work);
    auto const saved = save_qr_png(kLink);
    return saved ? "saved " + *saved : "error " + saved.error().text;
  });
  EXPECT_EQ(child.exit_code, 0);
  return child.out;
}

TEST(SaveQrPng, GoesToDownloadsElsePicturesElseTheWorkingFolder) {
  test::TempTree tree;
  fs::path const downloads = tree.folder("dl");
  fs::path const pictures = tree.folder("pics");
  std::string const prefix = "saved ";

  std::string const both = save_with_user_dirs(tree, {downloads.string(), pictures.string()});
  ASSERT_TRUE(both.starts_with(prefix + downloads.string() + "/Vantorel-QR-")) << both;
  EXPECT_EQ(test::read_file(both.substr(prefix.size())), *qr_png(kLink));

  std::string const home_relative = save_with_user_dirs(tree, {std::nullopt, "$HOME/pics"});
  EXPECT_TRUE(home_relative.starts_with(prefix + pictures.string() + "/Vantorel-QR-")) << home_relative;

  std::string const none = save_with_user_dirs(tree, {});
  ASSERT_TRUE(none.starts_with(prefix + "./Vantorel-QR-")) << none;
  EXPECT_EQ(none.size(), prefix.size() + std::string_view("./Vantorel-QR-20260101-000000.png").size());
  EXPECT_TRUE(fs::exists(tree.path("work") / none.substr(prefix.size() + 2)));
}

TEST(SaveQrPng, AnUnwritableDownloadsFolderIsAnErrorNotPictures) {
  test::TempTree tree;
  fs::path const pictures = tree.folder("pics");
  std::string const answer = save_with_user_dirs(tree, {tree.path("gone").string(), pictures.string()});
  EXPECT_EQ(answer, "error No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(pictures));
}

}  // namespace
}  // namespace vt::app
