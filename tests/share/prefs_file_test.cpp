/*
 * Tests the prefs file on disk. prefs_path picks where the file lives. prefs_file_text and
 * write_prefs produce one fixed, pretty-printed JSON text, and read_prefs parses it back. Writing
 * is checked for JSON string escaping, owner-only folder and file modes, rewriting the same inode
 * in place, and the system error text on failure. Reading is checked to default missing keys and
 * skip unknown ones. Any malformed, mistyped, duplicated or unreadable input gives the whole
 * default Prefs instead of a partial record.
 */
#include "share/prefs_file.hpp"

#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace vt::share {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The exact text expected for a default Prefs: a two-space indent, keys in declaration order, and
// null for each unset optional text.
constexpr std::string_view kDefaultsFile = R"({
  "options": {
    "mode": "folder",
    "requireAccessCode": false,
    "accessCode": null,
    "allowUploads": false,
    "allowLanAccess": false,
    "allowZip": true,
    "useStableLink": false,
    "expiry": "manual"
  },
  "lastRoot": null,
  "autoStartSharing": false,
  "uiLanguage": null
})";

// Masking with 07777 keeps the permission bits plus setuid, setgid and sticky. A failed stat
// returns 0, so a missing path can never match an expected mode such as 0700.
unsigned mode_bits(fs::path const& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Builds a default Prefs that differs only in ui_language. Many cases below use this one value to
// show that a file was really read.
Prefs with_language(std::string lang) {
  Prefs p;
  p.ui_language = std::move(lang);
  return p;
}

TEST(PrefsPath, DataFolderElseTheWorkingFolder) {
  EXPECT_EQ(prefs_path(fs::path("/home/u/.local/share/app.vantorel")), "/home/u/.local/share/app.vantorel/prefs.json");
  EXPECT_EQ(prefs_path(std::nullopt), fs::path("./prefs.json"));
}

// The file is written through folders that do not yet exist, so write_prefs must create
// "data/app.vantorel" before writing.
TEST(PrefsFile, DefaultsByteForByte) {
  EXPECT_EQ(prefs_file_text(Prefs{}), kDefaultsFile);
  test::TempTree tree;
  auto const file = tree.path("data/app.vantorel/prefs.json");
  ASSERT_TRUE(write_prefs(file, Prefs{}));
  EXPECT_EQ(test::read_file(file), kDefaultsFile);  // no byte-order mark, no final line feed
}

// Each text is written with standard JSON escaping and reads back unchanged.
TEST(PrefsFile, TextsEscapedAsJsonAndReadBack) {
  struct Case {
    std::string_view text, written;
  };
  constexpr std::array cases{
      Case{R"(D:\Share\Photos)", R"("D:\\Share\\Photos")"},
      Case{"say \"hi\"", R"("say \"hi\"")"},
      Case{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      Case{std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},  // lower-case hex
      Case{"\x7f/é 照片 🎉", "\"\x7f/é 照片 🎉\""},                            // written unchanged
  };
  test::TempTree tree;
  auto const file = tree.path("prefs.json");
  // The same file is rewritten on each round, so every case also exercises replacing an earlier
  // write.
  for (auto const& [text, written] : cases) {
    SCOPED_TRACE(written);
    Prefs p;
    p.last_root = std::string(text);
    ASSERT_TRUE(write_prefs(file, p));
    // Matching the whole line, including the comma and line feed, also pins lastRoot to a
    // non-final position in the pretty-printed text.
    EXPECT_NE(test::read_file(file).find("\"lastRoot\": " + std::string(written) + ",\n"), std::string::npos);
    EXPECT_EQ(read_prefs(file), p);
  }
}

TEST(ReadPrefs, MissingKeysDefaultedUnknownKeysSkipped) {
  Prefs german = with_language("de");
  Prefs website;
  website.options.mode = ShareMode::website;
  website.last_root = "/srv/site";
  struct Case {
    std::string_view label, content;
    Prefs expected;
  };
  // Missing keys keep their defaults. An explicit null for an optional text equals its absence.
  // Unknown keys are skipped whatever their type or nesting, at the top level or inside options.
  std::array const cases{
      Case{"only uiLanguage", R"({"uiLanguage":"de"})", german},
      Case{"empty options", R"({"options":{},"uiLanguage":"de"})", german},
      Case{"nulls for optional texts", R"({"options":{"accessCode":null},"lastRoot":null,"uiLanguage":"de"})", german},
      Case{"extra keys with any value",
           R"({"uiLanguage":"de","window":{"w":[1,2,{"x":null}]},"options":{"theme":[]},"n":-1.5e3})", german},
      Case{"white space around", " \t\r\n{\"uiLanguage\":\"de\"}\n\n", german},
      Case{"values as given", R"({"options":{"mode":"website"},"lastRoot":"/srv/site"})", website},
      Case{"the defaults file", kDefaultsFile, Prefs{}},
  };
  test::TempTree tree;
  for (auto const& [label, content, expected] : cases) {
    SCOPED_TRACE(label);
    // tree.file rewrites the same name for each case, so each read sees only that case's content.
    EXPECT_EQ(read_prefs(tree.file("prefs.json", content)), expected);
  }
}

// Every file here also holds values other than the defaults: a mixture would show.
TEST(ReadPrefs, AnyFaultGivesTheWholeDefaults) {
  struct Case {
    std::string_view label, content;
  };
  // Enumeration words are matched case-sensitively. Duplicate keys are refused even inside skipped
  // values. UTF-8 is checked outside strings too, and a byte-order mark is refused. The NUL case
  // uses an sv literal so the whole buffer, not a C string, reaches the file.
  constexpr std::array cases{
      Case{"null bool", R"({"uiLanguage":"de","options":{"allowZip":null,"allowUploads":true}})"},
      Case{"mode in another case", R"({"uiLanguage":"de","options":{"mode":"Website"}})"},
      Case{"unknown expiry", R"({"uiLanguage":"de","options":{"expiry":"oneWeek"}})"},
      Case{"repeated top-level key", R"({"uiLanguage":"de","uiLanguage":"fr"})"},
      Case{"repeated key in options", R"({"uiLanguage":"de","options":{"allowZip":false,"allowZip":false}})"},
      Case{"repeated key in an unknown value", R"({"uiLanguage":"de","x":[{"a":1,"a":1}]})"},
      Case{"text after the brace", R"({"uiLanguage":"de"} x)"},
      Case{"a second value", R"({"uiLanguage":"de"}{})"},
      Case{"byte-order mark", "\xEF\xBB\xBF{\"uiLanguage\":\"de\"}"},
      Case{"not UTF-8", "{\"uiLanguage\":\"de\",\"lastRoot\":\"\xFF\"}"},
      Case{"not UTF-8 outside a string", "{\"uiLanguage\":\"de\"}\xC0"},
      Case{"options null", R"({"uiLanguage":"de","options":null})"},
      Case{"not an object", R"(["de"])"},
      Case{"empty file", ""},
      Case{"cut short", R"({"uiLanguage":"de")"},
      Case{"comment", "{\"uiLanguage\":\"de\"} // chosen"},
      Case{"text hidden behind a NUL", "{\"uiLanguage\":\"de\"}\0 trailing {"sv},
  };
  test::TempTree tree;
  for (auto const& [label, content] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(read_prefs(tree.file("prefs.json", content)), Prefs{});
  }
}

// A missing file reads as the defaults without creating its parent folder. A folder standing at
// the file's name also reads as the defaults.
TEST(ReadPrefs, WhatCannotBeReadGivesTheDefaultsAndCreatesNothing) {
  test::TempTree tree;
  auto const missing = tree.path("data/prefs.json");
  EXPECT_EQ(read_prefs(missing), Prefs{});
  EXPECT_FALSE(fs::exists(tree.path("data")));

  tree.folder("folder/prefs.json");
  EXPECT_EQ(read_prefs(tree.path("folder/prefs.json")), Prefs{});

  // A FIFO would block a plain open until a writer came.
  auto const fifo = tree.path("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // This call returning at all shows read_prefs does not wait on a FIFO with no writer, and the
  // FIFO still gives the defaults.
  EXPECT_EQ(read_prefs(fifo), Prefs{});
}

TEST(ReadPrefs, HugeAndRandomFiles) {
  test::TempTree tree;
  // 10u << 20 is 10 × 1,048,576 = 10,485,760 bytes.
  constexpr std::size_t kTenMegabytes = 10u << 20;
  // The fixed seed makes the noise identical on every run. Each char is the low eight bits of one
  // 64-bit draw.
  std::mt19937_64 rng(20261214);
  std::string noise(kTenMegabytes, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  EXPECT_EQ(read_prefs(tree.file("noise.json", noise)), Prefs{});
  // The first 300 bytes of the same noise cover a short random file as well.
  EXPECT_EQ(read_prefs(tree.file("short-noise.json", noise.substr(0, 300))), Prefs{});

  // Ten megabytes of well-formed JSON under an unknown key are skipped like any other value.
  std::string big = R"({"uiLanguage":"de","padding":")" + std::string(kTenMegabytes, 'a') + R"(","deep":)";
  // 100,000 nested brackets form one deep array. read_prefs must skip that depth and still return
  // the "de" language.
  big += std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(read_prefs(tree.file("big.json", big)), with_language("de"));
}

// Every folder that write_prefs creates gets mode 0700, and the file gets 0600, as read through
// mode_bits.
TEST(WritePrefs, PrivateFoldersAndFileTruncatedInPlace) {
  test::TempTree tree;
  auto const file = tree.path("a/b/prefs.json");
  ASSERT_TRUE(write_prefs(file, with_language("de")));
  EXPECT_EQ(mode_bits(tree.path("a")), 0700u);
  EXPECT_EQ(mode_bits(tree.path("a/b")), 0700u);
  EXPECT_EQ(mode_bits(file), 0600u);

  // A longer older file is truncated, not overwritten in front; a writer holding it open sees
  // the same file (no rename).
  tree.file("a/b/prefs.json", std::string(4096, ' ') + "garbage");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(write_prefs(file, Prefs{}));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Equal inode numbers show the file was rewritten in place, not replaced by another file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Exact equality proves no tail of the older 4103-byte content survives the shorter write.
  EXPECT_EQ(test::read_file(file), kDefaultsFile);
}

TEST(WritePrefs, FailureCarriesTheSystemMessageAndCode) {
  test::TempTree tree;
  // "blocker" is a plain file, so creating the folder "blocker/app.vantorel" fails.
  // "taken/prefs.json" is a directory, so opening it as the file fails.
  tree.file("blocker", "a file where the data folder should be");
  tree.folder("taken/prefs.json");
  struct Case {
    std::string_view label;
    fs::path file;
    std::string_view text;
  };
  std::array const cases{
      Case{"folder cannot be created", tree.path("blocker/app.vantorel/prefs.json"), "File exists (os error 17)"},
      Case{"a folder holds the name", tree.path("taken/prefs.json"), "Is a directory (os error 21)"},
  };
  for (auto const& [label, file, text] : cases) {
    SCOPED_TRACE(label);
    auto written = write_prefs(file, Prefs{});
    ASSERT_FALSE(written);
    // The error text must be exactly the system message followed by "(os error N)".
    EXPECT_EQ(written.error().text, text);
  }
}

}  // namespace
}  // namespace vt::share
