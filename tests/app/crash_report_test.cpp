/*
 * Checks three parts of the crash report code: the report text builder, the notice text, and
 * write_crash_report. write_crash_report appends a report to crash.log under the XDG data folder,
 * echoes it on standard error and may start a notice program. The fixture points XDG_DATA_HOME at
 * a folder that does not exist yet and clears both display variables, so no notice runs unless a
 * test puts a fake notice program first on PATH and sets DISPLAY. Each report call captures
 * standard error around exactly one write_crash_report call and answers the captured text.
 */
#include "app/crash_report.hpp"

#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace vt::app {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// The default argument is evaluated at each call site, so here() answers the caller's own file,
// line and column, and reports built from it show real positions.
std::source_location here(std::source_location where = std::source_location::current()) { return where; }

TEST(CrashReportText, HasTheFixedLinesAroundTimeLocationMessageAndTrace) {
  auto const where = here();
  std::string const file = where.file_name();
  std::string const line = std::to_string(where.line());
  std::string const column = std::to_string(where.column());
  std::string const head = "\xEF\xBB\xBFVantorel 崩溃报告\n时间: 2025-01-02 03:04:05\n";

  // With a message, the location line gives file:line and the information line adds the column and
  // a colon, then the message on its own lines; a blank line separates it from the trace, which
  // ends in a line feed.
  EXPECT_EQ(crash_report_text("2025-01-02 03:04:05", PanicInfo{"boom\nsecond line", where}, "  0: frame"),
            head + "位置: " + file + ":" + line + "\n信息: panicked at " + file + ":" + line + ":" + column +
                ":\nboom\nsecond line\n\n  0: frame\n");
  // A panic without a text message: the information line ends after the column.
  EXPECT_EQ(crash_report_text("2025-01-02 03:04:05", PanicInfo{std::nullopt, where}, "t"),
            head + "位置: " + file + ":" + line + "\n信息: panicked at " + file + ":" + line + ":" + column +
                "\n\nt\n");
  // With no location, both lines show (unknown), and the information line still ends in a colon
  // before the message.
  EXPECT_EQ(crash_report_text("2025-01-02 03:04:05", PanicInfo{"m", std::nullopt}, "t"),
            head + "位置: (unknown)\n信息: panicked at (unknown):\nm\n\nt\n");
}

TEST(CrashNoticeText, NamesTheReportFile) {
  EXPECT_EQ(crash_notice_text("/d/crash.log"),
            "Vantorel 遇到问题并已退出。\n\n崩溃信息已写入：\n/d/crash.log\n\n请把这个文件发给开发者。");
}

class WriteCrashReportTest : public ::testing::Test {
 protected:
  test::TempTree scratch;
  test::ScopedEnv env;
  // These folders are not created here, so write_crash_report must make the whole chain down to
  // app.vantorel itself.
  fs::path const data = scratch.path() / "missing" / "data";
  fs::path const log = data / "app.vantorel" / "crash.log";
  fs::path const notice_args = scratch.path() / "notice-args";

  // Clearing both display variables keeps any notice program from being started by a report unless
  // a test sets DISPLAY again.
  void SetUp() override {
    env.set("XDG_DATA_HOME", data.string());
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
  }

  // A stand-in for the dialog program that records its arguments, one a line.
  void install_fake_notice_program() {
    fs::path const bin = scratch.path() / "bin";
    fs::create_directory(bin);
    // The script writes each argument on its own line into notice_args and replaces that file on
    // every run, so a test can compare the whole file with the title line followed by the notice
    // text.
    std::ofstream(bin / "vantorel-crash-notice")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << notice_args.string() << "'\n";
    fs::permissions(bin / "vantorel-crash-notice", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    // A DISPLAY value counts as a graphical session, which the notice needs; the script never
    // contacts that display.
    env.set("DISPLAY", ":99");
  }

  std::string report(PanicInfo const& info, bool crash_test) {
    ::testing::internal::CaptureStderr();
    write_crash_report(info, crash_test);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(WriteCrashReportTest, AppendsEachReportWithItsByteOrderMarkAndEchoesIt) {
  auto const first = report(PanicInfo{"first failure", here()}, true);
  auto const second = report(PanicInfo{"second failure", here()}, true);
  // The echo is the report followed by one more line feed.
  ASSERT_TRUE(first.ends_with("\n\n") && second.ends_with("\n\n"));
  std::string const content = read_file(log);
  // Dropping each echo's extra line feed leaves the exact bytes appended to the log, so the log
  // holds the two reports back to back with nothing between them.
  EXPECT_EQ(content, first.substr(0, first.size() - 1) + second.substr(0, second.size() - 1));
  EXPECT_TRUE(content.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(content.find("\xEF\xBB\xBF", 3), std::string::npos) << "second report has its own mark";
  EXPECT_TRUE(std::regex_search(content, std::regex("\n时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n")));
  EXPECT_NE(content.find("信息: panicked at "), std::string::npos);
  EXPECT_NE(content.find(":\nsecond failure\n\n  "), std::string::npos) << "a stack trace follows the message";
  // Only owner read and write, 0600, may be set on the log.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(log.parent_path() / "vantorel.log")) << "the hook writes no log line";
}

TEST_F(WriteCrashReportTest, TheNoticeNamesTheFileUnlessCrashTest) {
  install_fake_notice_program();
  report(PanicInfo{"quiet", here()}, true);
  EXPECT_FALSE(fs::exists(notice_args));

  report(PanicInfo{"loud", here()}, false);
  // The fake program's output is a title line, then the notice text naming the log, then the line
  // feed printf adds after the last argument.
  EXPECT_EQ(read_file(notice_args), "Vantorel 崩溃\n" + crash_notice_text(log) + "\n");

  // Without a graphical session there is nobody to show it to.
  fs::remove(notice_args);
  env.set("DISPLAY", std::nullopt);
  report(PanicInfo{"headless", here()}, false);
  EXPECT_FALSE(fs::exists(notice_args));
}

TEST_F(WriteCrashReportTest, AnUnwritableDataFolderStillEchoesAndShowsTheNotice) {
  fs::create_directories(data.parent_path());
  // A plain file where the data folder belongs makes creating app.vantorel fail, so the log cannot
  // be written.
  std::ofstream(data) << "a file where the data folder should be";
  install_fake_notice_program();
  auto const echoed = report(PanicInfo{"nowhere to write", here()}, false);
  EXPECT_NE(echoed.find("nowhere to write"), std::string::npos);
  EXPECT_FALSE(fs::exists(log));
  // The notice still names the path the log would have had.
  EXPECT_NE(read_file(notice_args).find(log.string()), std::string::npos);
}

}  // namespace
}  // namespace vt::app
