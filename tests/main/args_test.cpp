/*
 * Tests for the command-line helpers: has_flag looks for one exact whole argument, flag_value
 * takes the argument after the flag's first exact occurrence, selftest_options builds a
 * self-test's fields from an argument list, and selftest_report_path picks where the report goes.
 * Each table row is traced by its name, so a failure names the row that broke. The fixture points
 * TMPDIR at a temporary tree, so the default report path can be predicted.
 */
#include "main/args.hpp"

#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

namespace vt::entry {
namespace {

namespace fs = std::filesystem;

// Builds Arguments through its iterator-pair constructor, so each case reads like a command line
// written out in full.
Arguments args(std::initializer_list<char const*> list) { return Arguments(list.begin(), list.end()); }

TEST(HasFlag, MatchesOnlyAWholeArgumentExactly) {
  struct Case {
    char const* what;
    Arguments argv;
    bool found;
  };
  // The rows show that argument 0 is searched too, that matching is exact (case, dashes, trailing
  // blank), and that bytes that are not UTF-8 elsewhere in the list do not stop the search.
  std::array const cases{
      Case{"exact", args({"vantorel", "--lan"}), true},
      Case{"argument 0 is searched too", args({"--lan"}), true},
      Case{"capitals", args({"vantorel", "--LAN"}), false},
      Case{"single dash", args({"vantorel", "-lan"}), false},
      Case{"equals and a value", args({"vantorel", "--lan=1"}), false},
      Case{"prefix of the flag", args({"vantorel", "--la"}), false},
      Case{"flag inside a longer argument", args({"vantorel", "x--lan"}), false},
      Case{"trailing blank", args({"vantorel", "--lan "}), false},
      Case{"among arguments that are not UTF-8", args({"vantorel", "\xFF\xFE", "--lan", "\xC3"}), true},
      Case{"no arguments at all", Arguments{}, false},
  };
  for (auto const& [what, argv, found] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(has_flag(argv, "--lan"), found);
  }
}

TEST(FlagValue, IsTheArgumentAfterTheFirstOccurrenceWhateverItIs) {
  struct Case {
    char const* what;
    Arguments argv;
    std::optional<std::string> value;
  };
  // In the two "first occurrence last" rows the flag is the final argument, so there is no value.
  // A capitalised lookalike earlier on is not an occurrence and lends none.
  std::array const cases{
      Case{"a path", args({"vantorel", "--report", "out.json"}), "out.json"},
      Case{"an empty argument", args({"vantorel", "--report", ""}), ""},
      Case{"another flag", args({"vantorel", "--report", "--lan"}), "--lan"},
      Case{"the first of two", args({"vantorel", "--report", "a", "--report", "b"}), "a"},
      Case{"first occurrence last, a later one ignored",
           args({"vantorel", "x", "--report"}), std::nullopt},
      Case{"first occurrence last even with an earlier lookalike",
           args({"vantorel", "--Report", "a", "--report"}), std::nullopt},
      Case{"absent", args({"vantorel", "--lan"}), std::nullopt},
      Case{"argument 0 is the flag", args({"--report", "zero.json"}), "zero.json"},
      Case{"bytes that are not UTF-8 are kept", args({"vantorel", "--report", "r\xFF.json"}), "r\xFF.json"},
  };
  for (auto const& [what, argv, value] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(flag_value(argv, "--report"), value);
  }
}

class SelftestOptionsTest : public ::testing::Test {
 protected:
  test::TempTree temp;
  test::ScopedEnv env;
  // TMPDIR is set before any test body runs, so the default report the code derives lands where
  // default_report expects it.
  void SetUp() override { env.set("TMPDIR", temp.path().string()); }
  fs::path default_report() const { return temp.path() / "vantorel-selftest.json"; }
};

TEST_F(SelftestOptionsTest, FieldsFollowTheirFlags) {
  auto const o = selftest_options(args({"vantorel", "--selftest", "/srv/share", "--report", "r.json", "--no-public",
                                        "--stable-link", "--lan", "--stable-endpoint", "https://link.test"}));
  EXPECT_EQ(o.folder, "/srv/share");
  EXPECT_EQ(o.report, fs::path("r.json"));
  EXPECT_FALSE(o.public_link);
  EXPECT_TRUE(o.stable_link);
  EXPECT_TRUE(o.lan);
  EXPECT_EQ(o.stable_endpoint, "https://link.test");
}

TEST_F(SelftestOptionsTest, DefaultsWhenFlagsAreAbsentOrLast) {
  auto const o = selftest_options(args({"vantorel", "--report", "--stable-endpoint", "--selftest"}));
  EXPECT_EQ(o.folder, "");
  // --report takes "--stable-endpoint" as its value; --stable-endpoint's own value is "--selftest".
  EXPECT_EQ(o.report, fs::path("--stable-endpoint"));
  EXPECT_EQ(o.stable_endpoint, "--selftest");
  EXPECT_TRUE(o.public_link);
  EXPECT_FALSE(o.stable_link);
  EXPECT_FALSE(o.lan);

  // Here --report is present but last, so the report falls back to the temporary-folder default.
  // An absent --stable-endpoint gives no value at all.
  auto const bare = selftest_options(args({"vantorel", "--selftest", "--report"}));
  EXPECT_EQ(bare.report, default_report());
  EXPECT_EQ(bare.stable_endpoint, std::nullopt);
}

TEST_F(SelftestOptionsTest, EdgeCasesOfTheSelftestCommandLine) {
  // --selftest takes the next argument as its folder even when that is a flag, and the flag still
  // counts in its own right.
  auto const lan_as_folder = selftest_options(args({"vantorel", "--selftest", "--lan"}));
  EXPECT_EQ(lan_as_folder.folder, "--lan");
  EXPECT_TRUE(lan_as_folder.lan);

  // An empty value is still a given value: it yields an empty path, not the default, matching
  // selftest_report_path, which defaults only on nullopt.
  auto const empty_report = selftest_options(args({"vantorel", "--selftest", "--report", ""}));
  EXPECT_EQ(empty_report.report, fs::path());

  auto const twice = selftest_options(args({"vantorel", "--selftest", "--report", "a", "--report", "b"}));
  EXPECT_EQ(twice.report, fs::path("a"));

  // The folder is kept verbatim; surrounding blanks are not trimmed.
  auto const blanks = selftest_options(args({"vantorel", "--selftest", "  spaced  "}));
  EXPECT_EQ(blanks.folder, "  spaced  ");
}

TEST_F(SelftestOptionsTest, ReportPathIsTheGivenOneElseTheTempFolderDefault) {
  EXPECT_EQ(selftest_report_path(fs::path("rel/r.json")), fs::path("rel/r.json"));
  EXPECT_EQ(selftest_report_path(fs::path()), fs::path());
  EXPECT_EQ(selftest_report_path(std::nullopt), default_report());
}

}  // namespace
}  // namespace vt::entry
