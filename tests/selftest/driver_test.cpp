// The stage driver against the program's own file server over real loopback HTTP, on one thread
// as the --selftest mode runs it.
#include "selftest/driver.hpp"

#include "platform/process_id.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

namespace vt::selftest {
namespace {

namespace fs = std::filesystem;

// The driver's stage order; expect_local_stages_pass compares names by index against this list, so
// adding or reordering a stage means changing it here.
constexpr std::array<std::string_view, 9> kLocalStages{
    "gate.blocks_anonymous", "gate.rejects_wrong_code", "gate.accepts_code", "listing",      "download",
    "range.download",        "zip",                     "upload",            "unicode.file",
};

// Runs the stages to completion on one thread. The handler rethrows a failure so the test sees it,
// keeps the result and stops the context, so run() returns even while servers the run started
// still wait on sockets.
SelftestResult run_stages(SelftestOptions options) {
  asio::io_context ioc(1);
  std::optional<SelftestResult> result;
  asio::co_spawn(ioc, run_selftest_stages(std::move(options)), [&](std::exception_ptr e, SelftestResult r) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(r));
    ioc.stop();
  });
  ioc.run();
  return std::move(*result);
}

using test::read_file;

class DriverTest : public ::testing::Test {
 protected:
  test::TempTree temp;
  test::ScopedEnv env;
  // TMPDIR in the temporary tree is where a blank folder argument resolves to, as the blank-folder
  // test below expects.
  void SetUp() override { env.set("TMPDIR", temp.path().string()); }
  SelftestOptions options_for(std::string folder) const {
    SelftestOptions o;
    o.folder = std::move(folder);
    o.public_link = false;
    return o;
  }
  // The prefix "vantorel-selftest-" is 18 characters, so substr(18) further down leaves just the
  // process id digits.
  std::string const marker = "vantorel-selftest-" + std::to_string(platform::current_process_id());
};

// The ZIP and upload routes are reserved paths that a build may still answer with 404; only
// then are those two stages allowed to fail. Every other stage must pass.
void expect_local_stages_pass(SelftestResult const& r) {
  ASSERT_EQ(r.stages.size(), kLocalStages.size());
  for (std::size_t i = 0; i < kLocalStages.size(); ++i) {
    auto const& stage = r.stages[i];
    SCOPED_TRACE(stage.name + ": " + stage.detail);
    EXPECT_EQ(stage.name, kLocalStages[i]);
    // Even an allowed failure must carry an HTTP status, since the 404 check reads it.
    ASSERT_TRUE(stage.status.has_value());
    bool const route_not_served = (stage.name == "zip" || stage.name == "upload") && stage.status == 404;
    if (!route_not_served) {
      EXPECT_TRUE(stage.ok);
    }
  }
}

TEST_F(DriverTest, AFreshFolderPassesTheLocalStagesAndKeepsItsFiles) {
  fs::path const folder = temp.path() / "given" / "share";
  auto const r = run_stages(options_for(folder.string()));
  expect_local_stages_pass(r);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.folder, folder.string());
  EXPECT_EQ(r.marker, marker);
  EXPECT_FALSE(r.qr);
  // r.ok is the conjunction of all stages, so a run whose zip or upload got 404 passes this test
  // with r.ok false.
  EXPECT_EQ(r.ok, std::all_of(r.stages.begin(), r.stages.end(), [](auto const& s) { return s.ok; }));
  EXPECT_EQ(read_file(folder / "selftest-marker.txt"), marker);
  EXPECT_EQ(read_file(folder / "自检-文件 名.txt"), "unicode-" + marker.substr(18));
  // The range stage fetches bytes 0 to 3, the first four characters "vant"; the total is the
  // marker's length, e.g. "bytes 0-3/22 · vant" for process id 4242.
  EXPECT_EQ(r.stages[5].detail, "bytes 0-3/" + std::to_string(marker.size()) + " · vant");
  // The unicode file holds "unicode-" (8 characters) plus the id digits, which is marker.size() -
  // 18 + 8 = marker.size() - 10, e.g. 12 for a 22-character marker.
  EXPECT_EQ(r.stages[8].detail, "自检-文件 名.txt · " + std::to_string(marker.size() - 10) + " bytes");
}

TEST_F(DriverTest, ASecondRunInTheSameFolderReplacesTheMarker) {
  fs::path const folder = temp.path() / "again";
  fs::create_directories(folder);
  // The older text is longer than any marker, so a write that did not truncate would leave its
  // tail behind and the final comparison would fail.
  std::ofstream(folder / "selftest-marker.txt") << "an older and much longer marker text";
  expect_local_stages_pass(run_stages(options_for(folder.string())));
  expect_local_stages_pass(run_stages(options_for(folder.string())));
  EXPECT_EQ(read_file(folder / "selftest-marker.txt"), marker);
}

TEST_F(DriverTest, ABlankFolderArgumentMeansTheTempFolderDefault) {
  auto const r = run_stages(options_for(" \t "));
  EXPECT_EQ(r.folder, (temp.path() / "vantorel-selftest").string());
  expect_local_stages_pass(r);
}

// Writing the marker is the first thing that fails here, so the result has no stages and no
// marker, yet still reports the folder as given.
TEST_F(DriverTest, AFolderThatIsAFileEndsTheRunBeforeAnyStage) {
  fs::path const file = temp.path() / "plain-file";
  std::ofstream(file) << "not a folder";
  auto const r = run_stages(options_for(file.string()));
  EXPECT_TRUE(r.stages.empty());
  EXPECT_EQ(r.marker, "");
  EXPECT_FALSE(r.qr);
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->starts_with("cannot write marker: ")) << *r.error;
  EXPECT_EQ(r.folder, file.string());
}

TEST_F(DriverTest, AssembleMeasuresFromTheStartAndComputesOkLast) {
  SelftestRun run;
  // The start is moved 1500 ms into the past, so the measured time must be at least that.
  run.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  // The byte 0xFF is not valid UTF-8; the reported folder must carry U+FFFD, whose UTF-8 form is
  // EF BF BD, in its place.
  run.folder = fs::path("/tmp/\xFF");
  run.stages.push_back(make_stage_lit("listing", true, 200, "1 bytes"));
  auto const passed = assemble_result(run);
  auto const since_start = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start);
  EXPECT_TRUE(passed.ok);
  // Whole milliseconds from the start up to the assembly, whatever the machine took for it.
  EXPECT_GE(passed.elapsed_ms, 1500u);
  // since_start is taken after the assembly, so it bounds elapsed_ms from above.
  EXPECT_LE(passed.elapsed_ms, static_cast<std::uint64_t>(since_start.count()));
  EXPECT_EQ(passed.folder, "/tmp/\xEF\xBF\xBD");

  // A run with no stages would pass an all-stages check; the error alone must make it fail.
  SelftestRun ended;
  ended.error = "no session cookie";
  EXPECT_FALSE(assemble_result(ended).ok);
}

}  // namespace
}  // namespace vt::selftest
