/*
 * Checks the JSON self-test report: its exact text, how the overall ok is worked out, and writing
 * it to disk. The text checks pin the key order, the two-space indent, the escaping and the null
 * fields. The write checks capture stdout and stderr to see that success prints the path and
 * failure prints one error line.
 */
#include "selftest/report.hpp"

#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vt::selftest {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Each field tests something: a non-ASCII folder, a null status, and quote, backslash, tab and
// control-byte escapes in a detail. The elapsed_ms of 2^64−1 checks that the largest unsigned
// value is printed exactly.
SelftestResult two_stage_result() {
  SelftestResult r;
  r.ok = false;
  r.folder = "/tmp/自检";
  r.marker = "vantorel-selftest-42";
  r.stages.push_back(make_stage_lit("gate.blocks_anonymous", true, 401, "listing without a session must be refused"));
  r.stages.push_back(make_stage("range.download", false, std::nullopt, "bytes 0-3/23 · \"q\"\\\t\x01"));
  r.qr = false;
  r.elapsed_ms = 18446744073709551615u;
  return r;
}

TEST(ReportDocument, IsTheResultIndentedByTwoSpacesWithoutAFinalLineFeed) {
  auto const doc = report_document(two_stage_result());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc,
            "{\n"
            "  \"ok\": false,\n"
            "  \"folder\": \"/tmp/自检\",\n"
            "  \"marker\": \"vantorel-selftest-42\",\n"
            "  \"stages\": [\n"
            "    {\n"
            "      \"name\": \"gate.blocks_anonymous\",\n"
            "      \"ok\": true,\n"
            "      \"status\": 401,\n"
            "      \"detail\": \"listing without a session must be refused\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"range.download\",\n"
            "      \"ok\": false,\n"
            "      \"status\": null,\n"
            "      \"detail\": \"bytes 0-3/23 · \\\"q\\\"\\\\\\t\\u0001\"\n"
            "    }\n"
            "  ],\n"
            "  \"qr\": false,\n"
            "  \"elapsed_ms\": 18446744073709551615,\n"
            "  \"error\": null\n"
            "}");
}

// In a result left at its defaults, the empty stage list is written as "[]" on its key's line. The
// error alone is enough for result_ok to give false.
TEST(ReportDocument, AnEarlyEndHasAnEmptyStageListOnItsKeyLine) {
  SelftestResult r;
  r.folder = "/tmp/file";
  r.error = "cannot write marker: 不是目录 (os error 20)";
  r.ok = result_ok(r.stages, r.error);
  auto const doc = report_document(r);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc,
            "{\n  \"ok\": false,\n  \"folder\": \"/tmp/file\",\n  \"marker\": \"\",\n  \"stages\": [],\n"
            "  \"qr\": false,\n  \"elapsed_ms\": 0,\n  \"error\": \"cannot write marker: 不是目录 (os error 20)\"\n}");
}

// Any string that is not valid UTF-8, here the marker, makes the whole document fail rather than
// being replaced.
TEST(ReportDocument, TextThatIsNotUtf8CannotBeSerialised) {
  SelftestResult r;
  r.marker = "\xFF";
  EXPECT_FALSE(report_document(r).has_value());
}

// The result is ok only when every stage passed and there is no error. An empty stage list passes.
TEST(ResultOk, EveryStageAndNoError) {
  auto const pass = make_stage_lit("a", true, 200, "");
  auto const failed = make_stage_lit("b", false, 200, "");
  EXPECT_TRUE(result_ok({}, std::nullopt));
  EXPECT_TRUE(result_ok({pass, pass}, std::nullopt));
  EXPECT_FALSE(result_ok({pass, failed}, std::nullopt));
  EXPECT_FALSE(result_ok({pass}, std::string("no session cookie")));
}

// Each write call runs in its own scratch tree, so the paths from one test never meet those of
// another.
class WriteReportTest : public ::testing::Test {
 protected:
  test::TempTree scratch;
  struct Output {
    std::string out;
    std::string err;
  };
  // Capture must start before write_report and be read after it, so that each stream holds only
  // that call's output.
  Output write(fs::path const& path) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    write_report(path, two_stage_result());
    Output o;
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
  }
};

// The old 5000-byte file is longer than the report. An exact match after the write therefore shows
// that the file was truncated, not overwritten in place.
TEST_F(WriteReportTest, CreatesMissingFoldersAndReplacesAnOlderReport) {
  fs::path const path = scratch.path() / "a" / "b" / "report.json";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(5000, 'x');
  auto const o = write(path);
  EXPECT_EQ(o.out, "selftest report: " + path.string() + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(path), *report_document(two_stage_result()));

  fs::path const fresh = scratch.path() / "new" / "deeper" / "r.json";
  EXPECT_EQ(write(fresh).out, "selftest report: " + fresh.string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(fresh));
}

// Three paths that cannot be written: one under a regular file, the scratch folder itself, and an
// empty path. Each must print nothing on stdout and exactly one stderr line.
TEST_F(WriteReportTest, AnUnwritablePathOnlyAddsOneStderrLine) {
  std::ofstream(scratch.path() / "file") << "in the way";
  for (fs::path const& path : {scratch.path() / "file" / "r.json", scratch.path(), fs::path()}) {
    SCOPED_TRACE(path.string());
    auto const o = write(path);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("selftest: cannot write report: ")) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace vt::selftest
