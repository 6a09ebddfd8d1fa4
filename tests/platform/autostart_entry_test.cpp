/*
 * Tests the autostart desktop entry: where it goes, the text it holds, and how writing and
 * removing it behave on disk. The path test sets XDG_CONFIG_HOME and HOME for each case and
 * compares the result of autostart_entry_path. The text tests pass every folder in kTrickyFolders
 * through autostart_entry_text. The Exec line is then checked three ways: decoded by
 * exec_arguments, run through desktop-file-validate, and launched by gio. The write tests point
 * XDG_CONFIG_HOME into a TempTree and check the file contents, the mode bits and the error text.
 */
#include "platform/autostart_entry.hpp"

#include "platform/program_paths.hpp"
#include "support/eventually.hpp"
#include "support/mock_logind.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Undoes an Exec value the way the Desktop Entry rules read it: string escapes first, then the
// double quotes and their backslashes, then "%%".
std::vector<std::string> exec_arguments(std::string_view value) {
  // First pass: a backslash before s, n, t, r or another backslash becomes a space, newline, tab,
  // carriage return or backslash. Before any other character the backslash is kept, and a lone
  // trailing backslash is copied as is. For example, a\sb becomes "a b" and \q stays \q.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped.push_back(value[i]);
      continue;
    }
    char const next = value[++i];
    constexpr std::string_view kFrom = "sntr\\", kTo = " \n\t\r\\";
    auto const known = kFrom.find(next);
    if (known == std::string_view::npos) unescaped.push_back('\\');
    unescaped.push_back(known == std::string_view::npos ? next : kTo[known]);
  }
  std::vector<std::string> args;
  std::string arg;
  bool in_quotes = false, in_arg = false;
  // Second pass: a space outside quotes splits arguments. A double quote toggles quoting and
  // counts as the start of an argument, so "" alone gives one empty argument. Inside quotes a
  // backslash takes the next character literally, and %% becomes % whether quoted or not. So
  // "/opt/a b/v" --autostart gives /opt/a b/v and --autostart.
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    char const c = unescaped[i];
    if (c == '"') {
      in_quotes = !in_quotes;
      in_arg = true;
    } else if (in_quotes && c == '\\' && i + 1 < unescaped.size()) {
      arg.push_back(unescaped[++i]);
    } else if (!in_quotes && c == ' ') {
      if (in_arg) args.push_back(std::exchange(arg, {}));
      in_arg = false;
    } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      arg.push_back(unescaped[++i]);
      in_arg = true;
    } else {
      arg.push_back(c);
      in_arg = true;
    }
  }
  // The test is in_arg, not a non-empty arg, so a trailing quoted empty string still counts as an
  // argument.
  if (in_arg) args.push_back(arg);
  return args;
}

// Returns the text after the first line that begins with Exec=, or an empty string, which
// exec_arguments turns into no arguments.
std::string exec_line(std::string const& entry) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return {};
}

unsigned mode_bits(fs::path const& p) {
  struct stat st {};
  // Keeps the permission, setuid, setgid and sticky bits. A failed stat gives 0, which matches
  // none of the expected modes.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Paths a program can be installed under that break naive quoting.
constexpr std::array<std::string_view, 9> kTrickyFolders{
    "Program Files/Vantorel App",   "it's \"quoted\"",   "100% sure %u %%f", "$HOME ${X}", R"(back\slash\\ \")",
    "照片 é 🎉",                     "`id` $(id)",        "line\nbreak\ttab", "~;|&*?#()<>'",
};

TEST(AutostartEntryPath, ConfigHomeElseHome) {
  struct Case {
    std::optional<std::string> config_home, home;
    fs::path expected;
  };
  // The last two cases show that an empty or relative XDG_CONFIG_HOME is ignored in favour of
  // HOME/.config.
  std::array const cases{
      Case{"/cfg", "/home/u", "/cfg/autostart/app.vantorel.desktop"},
      Case{std::nullopt, "/home/u", "/home/u/.config/autostart/app.vantorel.desktop"},
      Case{"", "/home/u", "/home/u/.config/autostart/app.vantorel.desktop"},
      Case{"relative/cfg", "/home/u", "/home/u/.config/autostart/app.vantorel.desktop"},  // must be absolute
  };
  for (auto const& [config_home, home, expected] : cases) {
    SCOPED_TRACE(expected);
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", config_home);
    env.set("HOME", home);
    EXPECT_EQ(autostart_entry_path(), expected);
  }
}

TEST(AutostartEntryText, ExecQuotesAnyPathAndValidates) {
  test::TempTree tree;
  for (auto folder : kTrickyFolders) {
    SCOPED_TRACE(folder);
    fs::path const exe = fs::path("/opt") / std::string(folder) / "vantorel";
    auto text = autostart_entry_text(exe);
    ASSERT_TRUE(text) << text.error().text;
    // rfind at position 0 is a prefix test: the entry must open with these exact header lines and
    // an Exec value that starts with a quote.
    EXPECT_EQ(text->rfind("[Desktop Entry]\nType=Application\nName=Vantorel\nExec=\"", 0), 0u);
    // The decoded Exec must be exactly the path followed by --autostart, so any escape that was
    // lost or doubled shows up here.
    EXPECT_EQ(exec_arguments(exec_line(*text)), (std::vector<std::string>{exe.string(), "--autostart"}));
    auto const file = tree.file("check.desktop", *text);
    auto validated = test::run_program({"desktop-file-validate", file.string()});
    // Both a zero exit and empty output are required, so a warning fails the test just as an error
    // does.
    EXPECT_EQ(validated.exit_code, 0);
    EXPECT_EQ(validated.out, "");
  }
}

TEST(AutostartEntryText, RefusesPathsADesktopFileCannotCarry) {
  // A control byte, bytes that are not valid UTF-8, and DEL: each must be refused rather than
  // escaped.
  for (std::string_view path : {"/opt/a\x01/v", "/opt/\xFF\xFE/v", "/opt/del\x7f/v"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(autostart_entry_text(std::string(path)));
  }
}

// GLib's own launcher reads the entry and starts a program that records its arguments. (GLib looks
// the program up before it expands "%%", so a path with "%" is left to the parser above.)
TEST(AutostartEntryText, GioLaunchesTheProgramWithItsArguments) {
  test::TempTree tree;
  auto const record = tree.path("argv.txt");
  for (auto folder : kTrickyFolders) {
    if (folder.find('%') != std::string_view::npos) continue;
    SCOPED_TRACE(folder);
    // The script writes $0 and then each argument, each followed by a NUL, into a .part file and
    // renames it. The record therefore appears only when it is whole, and the existence check
    // never sees half of it.
    fs::path const exe = tree.file(std::string(folder) + "/vantorel",
                                   "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + record.string() + ".part' && mv '" +
                                       record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(exe, fs::perms::owner_all);
    // Removing the record on each round makes the wait below depend on this launch, not an earlier
    // one.
    fs::remove(record);
    auto text = autostart_entry_text(exe);
    ASSERT_TRUE(text);
    auto const entry = tree.file("launch.desktop", *text);
    ASSERT_EQ(test::run_program({"gio", "launch", entry.string()}).exit_code, 0);
    // gio returns once the program is started, not once it has written its record.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(record); }, 1min));
    EXPECT_EQ(test::read_file(record), exe.string() + '\0' + "--autostart" + '\0');
  }
}

TEST(WriteAutostartEntry, WritesReplacesAndRemoves) {
  test::TempTree tree;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", tree.path("config").string());
  auto const entry = tree.path("config/autostart/app.vantorel.desktop");
  ASSERT_EQ(autostart_entry_path(), entry);
  EXPECT_FALSE(autostart_entry_exists());

  ASSERT_TRUE(write_autostart_entry(true));
  EXPECT_TRUE(autostart_entry_exists());
  // The file must hold exactly what autostart_entry_text gives for the running executable.
  EXPECT_EQ(test::read_file(entry), *autostart_entry_text(*executable_path()));
  EXPECT_EQ(mode_bits(entry), 0600u);
  EXPECT_EQ(mode_bits(tree.path("config/autostart")), 0700u);

  // An older entry, readable by all, is replaced whole and ends up private.
  tree.file("config/autostart/app.vantorel.desktop", "[Desktop Entry]\nExec=/old/path --autostart\nName=Old\n");
  fs::permissions(entry, fs::perms(0644));
  ASSERT_TRUE(write_autostart_entry(true));
  EXPECT_EQ(test::read_file(entry), *autostart_entry_text(*executable_path()));
  EXPECT_EQ(mode_bits(entry), 0600u);
  EXPECT_EQ(fs::directory_iterator(tree.path("config/autostart"))->path(), entry);  // no temporary left

  ASSERT_TRUE(write_autostart_entry(false));
  EXPECT_FALSE(autostart_entry_exists());
  // Removing a second time still succeeds.
  EXPECT_TRUE(write_autostart_entry(false));  // a missing entry is no failure
}

TEST(WriteAutostartEntry, FolderThatCannotBeMadeIsAnOsError) {
  test::TempTree tree;
  test::ScopedEnv env;
  // A regular file named config makes creating config/autostart fail with EEXIST. The error text
  // joins the system message to the errno number.
  env.set("XDG_CONFIG_HOME", tree.file("config", "a file where the folder should be").string());
  auto written = write_autostart_entry(true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "File exists (os error 17)");
  EXPECT_FALSE(autostart_entry_exists());
}

}  // namespace
}  // namespace vt::platform
