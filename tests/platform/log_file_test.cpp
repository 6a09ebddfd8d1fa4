/*
 * Tests appending stamped lines to the log: rotation, creating folders, owner-only modes, and
 * where the data folder is chosen. Each line begins with a 19-character local stamp, YYYY-MM-DD
 * HH:MM:SS, so the tests compare everything from offset 19 on. append_log_line reports failure
 * through its result. log_line is called next to it where the path cannot be used, and the tests
 * check that it leaves nothing behind. The folder tests set XDG_DATA_HOME, HOME and TMPDIR and
 * compare user_data_dir and log_file_path.
 */
#include "platform/log_file.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vt {
namespace {

namespace fs = std::filesystem;

using test::read_file;

void write_file(fs::path const& p, std::string const& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// symlink_status reads a link's own entry instead of its target, and the mask drops everything but
// the permission bits.
fs::perms mode_of(fs::path const& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// Uses the same fixed-width format as the stamp, so comparing the two strings compares the times,
// to the second.
std::string local_now_text() {
  // Not std::time(): glibc serves it from a coarse clock that may lag the one the log reads.
  std::time_t const t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char buf[32];
  // localtime follows TZ, so inside EastTimeZone this matches a stamp written in local time.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

// Anchored at the start: the stamp, then the space before the tag.
std::regex const kStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

class LogFileTest : public ::testing::Test {
 protected:
  test::TempTree scratch;
  fs::path dir = scratch.path() / "data";
  fs::path log = dir / "vantorel.log";
  fs::path backup = dir / "vantorel.log.1";
};

// A zone eight hours east of UTC for one test: a stamp written in UTC would fall outside the window.
struct EastTimeZone {
  EastTimeZone() {
    env.emplace();
    env->set("TZ", "XYZ-8");
    // tzset makes localtime read the new TZ.
    tzset();
  }
  ~EastTimeZone() {
    // The environment is restored first, so that tzset then reloads the previous zone.
    env.reset();
    tzset();
  }
  std::optional<test::ScopedEnv> env;
};

TEST_F(LogFileTest, FirstLineMakesOwnerOnlyFoldersAndFileInLocalTime) {
  EastTimeZone zone;
  auto const nested = scratch.path() / "a" / "b";
  auto const path = nested / "vantorel.log";

  auto const before = local_now_text();
  ASSERT_TRUE(append_log_line(path, "app", "hello"));
  auto const after = local_now_text();

  auto const text = read_file(path);
  ASSERT_TRUE(std::regex_search(text, kStamp)) << text;
  auto const stamp = text.substr(0, 19);
  // before <= stamp <= after brackets the write. In UTC the stamp would be eight hours off and
  // fall outside.
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
  EXPECT_EQ(text.substr(19), " [app] hello\n");
  // Both new folders are 0700 and the file is 0600.
  EXPECT_EQ(mode_of(scratch.path() / "a"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(nested), fs::perms::owner_all);
  EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFileTest, OnlyAFileOverTheLimitIsMovedAside) {
  struct Case {
    std::uintmax_t size;
    bool moved;
  };
  // 524288 bytes stays in place and 524289 is moved, so only a size strictly above that limit
  // triggers the move.
  constexpr std::array cases{Case{524'288, false}, Case{524'289, true}};
  for (auto const& [size, moved] : cases) {
    SCOPED_TRACE(size);
    fs::create_directories(dir);
    write_file(log, std::string(size, 'x'));
    // A backup already exists. When the log is moved, the backup takes the old log's size;
    // otherwise it keeps its own 17 bytes.
    write_file(backup, "older generation\n");

    ASSERT_TRUE(append_log_line(log, "share", "next"));

    auto const live = read_file(log);
    // After a move the new line opens the fresh file at offset 0; otherwise it follows the old
    // bytes at offset size.
    auto const line_at = moved ? 0 : size;
    EXPECT_EQ(live.substr(line_at + 19), " [share] next\n");
    EXPECT_TRUE(std::regex_search(live.substr(line_at), kStamp));
    EXPECT_EQ(fs::file_size(backup), moved ? size : std::string("older generation\n").size());
    fs::remove_all(dir);
  }
}

TEST_F(LogFileTest, DeletedFolderIsMadeAgainForTheNextLine) {
  ASSERT_TRUE(append_log_line(log, "app", "one"));
  fs::remove_all(dir);
  ASSERT_TRUE(append_log_line(log, "app", "two"));
  auto const text = read_file(log);
  // Only the second line is present, because the file was made again from nothing.
  EXPECT_EQ(text.substr(19), " [app] two\n");
}

TEST_F(LogFileTest, MessageBytesAreWrittenUnchanged) {
  // A start error that quotes helper output spans several lines; only the first carries the stamp.
  std::string const message = "无法建立公网隧道：ERR first\n  second line\r\nÅ";
  ASSERT_TRUE(append_log_line(log, "error", message));
  auto const text = read_file(log);
  EXPECT_EQ(text.substr(19), " [error] " + message + "\n");
}

TEST_F(LogFileTest, SomethingInTheWayFailsAndLogLineStaysSilent) {
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", scratch.path().string());
  auto const data = scratch.path() / "app.vantorel";

  // A folder stands where the log file should be. Appending fails, and log_line puts nothing
  // inside it.
  fs::create_directories(data / "vantorel.log");  // a folder where the log file should be
  EXPECT_FALSE(append_log_line(log_file_path(), "app", "x"));
  log_line("app", "x");
  EXPECT_TRUE(fs::is_empty(data / "vantorel.log"));

  fs::remove_all(data);
  // This time a file stands where the data folder should be, and it must remain a regular file.
  write_file(data, "a file where the data folder should be");
  EXPECT_FALSE(append_log_line(log_file_path(), "app", "x"));
  log_line("app", "x");
  EXPECT_TRUE(fs::is_regular_file(data));
}

// 8 threads each write 200 lines. Every line must match the whole pattern, with the one-digit
// thread index before 100 m's, and there must be exactly 1600 lines.
TEST_F(LogFileTest, ConcurrentWritersNeverSplitALine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::string const body(100, 'm');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) (void)append_log_line(log, "share", std::to_string(t) + body);
    });
  for (auto& th : threads) th.join();

  std::istringstream in(read_file(log));
  std::regex const line_re(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[share\] \dm{100})");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) ASSERT_TRUE(std::regex_match(line, line_re)) << line;
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(UserDataDir, FollowsTheXdgRulesThenTheTempFolder) {
  struct Case {
    char const* xdg;   // nullptr: unset
    char const* home;  // nullptr: unset
    char const* expected;
  };
  // An empty or relative XDG_DATA_HOME is ignored. When HOME is also unset or empty, the folder
  // goes under TMPDIR.
  constexpr std::array cases{
      Case{"/x/data", "/home/u", "/x/data/app.vantorel"},
      Case{nullptr, "/home/u", "/home/u/.local/share/app.vantorel"},
      Case{"relative/data", "/home/u", "/home/u/.local/share/app.vantorel"},
      Case{"", "/home/u", "/home/u/.local/share/app.vantorel"},
      Case{nullptr, nullptr, "/scratch-tmp/app.vantorel"},
      Case{"", "", "/scratch-tmp/app.vantorel"},
  };
  for (auto const& [xdg, home, expected] : cases) {
    SCOPED_TRACE(std::string(xdg ? xdg : "(unset)") + " " + (home ? home : "(unset)"));
    test::ScopedEnv env;
    test::TempTree tmp;
    env.set("XDG_DATA_HOME", xdg ? std::optional<std::string>(xdg) : std::nullopt);
    env.set("HOME", home ? std::optional<std::string>(home) : std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    std::string want = expected;
    // /scratch-tmp is 12 characters long and is replaced by this case's real temporary folder.
    if (want.starts_with("/scratch-tmp")) want = tmp.path().string() + want.substr(12);
    EXPECT_EQ(user_data_dir(), fs::path(want));
    EXPECT_EQ(log_file_path(), fs::path(want) / "vantorel.log");
  }
}

class TempFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With both variables unset, user_data_dir falls back to TMPDIR.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
  }
  test::TempTree tmp;
  test::ScopedEnv env;
  fs::path data = tmp.path() / "app.vantorel";
};

TEST_F(TempFallbackTest, LogLineMakesAPrivateFolderInTheTempFolder) {
  log_line("selftest", "started");
  EXPECT_EQ(mode_of(data), fs::perms::owner_all);
  EXPECT_EQ(read_file(data / "vantorel.log").substr(19), " [selftest] started\n");
}

TEST_F(TempFallbackTest, ALinkedFolderIsNotUsed) {
  fs::create_directory(tmp.path() / "elsewhere");
  // The data folder is a link to elsewhere. Appending must fail, and nothing may reach elsewhere.
  fs::create_directory_symlink(tmp.path() / "elsewhere", data);
  EXPECT_FALSE(append_log_line(log_file_path(), "app", "x"));
  log_line("app", "x");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST_F(TempFallbackTest, AFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fs::create_directory(data);
  // The folder now belongs to another user, so appending must fail and leave it empty.
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(append_log_line(log_file_path(), "app", "x"));
  EXPECT_TRUE(fs::is_empty(data));
}

}  // namespace
}  // namespace vt
