// Write failures the file system really gives: a full disk (a 4 MiB tmpfs mounted in a private
// mount namespace around the development driver, so nothing leaks into the host) and a file-size
// limit. The driver runs as a child; the test looks into its namespace through /proc/PID/root.
#define BOOST_PROCESS_USE_STD_FS
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "server/files/text_escape.hpp"
#include "support/temp_tree.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;
using Files = std::map<std::string, std::string>;
using namespace std::chrono_literals;

bool can_mount_privately() {
  asio::io_context ioc;
  boost::system::error_code ec;
  auto const unshare = bp::environment::find_executable("unshare");
  if (unshare.empty()) return false;
  bp::process probe(ioc, unshare, {"-m", "mount", "-t", "tmpfs", "-o", "size=64k", "probe", "/mnt"},
                    bp::process_stdio{nullptr, nullptr, nullptr});
  return probe.wait(ec) == 0 && !ec;
}

std::string log_text(fs::path const& data_home) {
  std::ifstream in(data_home / "app.vantorel/vantorel.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string write_failed_body(std::string_view lang, std::string_view key, std::string_view detail) {
  return R"({"ok":false,"error":"write_failed","message":")" + server::json_escape(i18n::visitor_text(lang, key)) +
         R"(","detail":")" + std::string(detail) + "\"}";
}

class UploadDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(driver_path())) GTEST_SKIP() << "build vantorel-serve-folder first: " << driver_path();
  }
  // The driver serving <mnt>/share from a 4 MiB tmpfs of its own.
  std::optional<DriverChild> start_on_small_disk() {
    if (!can_mount_privately()) return std::nullopt;
    std::string const script =
        R"(mount -t tmpfs -o size=4m vt-upload-test "$1" && mkdir "$1/share" && XDG_DATA_HOME="$2" exec "$3" "$1/share" --uploads)";
    return std::make_optional<DriverChild>(
        "unshare", std::vector<std::string>{"-m", "sh", "-c", script, "sh", mount.string(), data_home.string(),
                                            driver_path().string()});
  }

  TempTree tree;
  fs::path mount = tree.folder("mnt");
  fs::path data_home = tree.folder("data");
};

TEST_F(UploadDisk, FullDiskGivesTheVisitorsTextAndLeavesNoFile) {
  auto driver = start_on_small_disk();
  if (!driver) GTEST_SKIP() << "no private mount namespace here";
  fs::path const uploads = driver->seen_by_child(mount / "share/_uploads");
  ASSERT_TRUE(fs::is_directory(uploads));

  auto const reply = post(driver->port(), "/__upload?name=big.bin&lang=de", pattern_bytes(6 * 1024 * 1024));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, write_failed_body("de", "uploadDiskFull", "No space left on device (os error 28)"));
  EXPECT_EQ(files_below(uploads), Files{});
  EXPECT_NE(log_text(data_home).find(" [error] upload write failed: No space left on device (os error 28)\n"),
            std::string::npos);
  EXPECT_TRUE(files_below(mount).empty()) << "the small disk must not be visible outside the child";
}

TEST_F(UploadDisk, ChunkThatHitsAFullDiskCanBeSentAgainOnceThereIsRoom) {
  auto driver = start_on_small_disk();
  if (!driver) GTEST_SKIP() << "no private mount namespace here";
  fs::path const share = driver->seen_by_child(mount / "share");
  std::ofstream(share / "filler.bin", std::ios::binary) << pattern_bytes(2 * 1024 * 1024, 9);

  std::string const movie = pattern_bytes(3 * 1024 * 1024);
  auto const target = [](std::size_t offset) {
    return "/__upload-chunk?name=movie.mp4&uploadId=u-disk-full&total=3145728&offset=" + std::to_string(offset);
  };
  std::string const first = movie.substr(0, 1024 * 1024);
  std::string const second = movie.substr(1024 * 1024);
  EXPECT_EQ(post(driver->port(), target(0), first).status, 200);
  auto const failed = post(driver->port(), target(first.size()), second);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, write_failed_body("en", "uploadDiskFull", "No space left on device (os error 28)"));
  EXPECT_NE(log_text(data_home).find(" [error] chunk write failed: No space left on device (os error 28)\n"),
            std::string::npos);

  // The failed append left some of its bytes; the retry must not keep them.
  fs::remove(share / "filler.bin");
  auto const retried = post(driver->port(), target(first.size()), second);
  EXPECT_EQ(retried.status, 200);
  EXPECT_TRUE(files_below(share / "_uploads") == (Files{{"movie.mp4", movie}}));
}

TEST_F(UploadDisk, OtherWriteErrorsGiveTheGeneralText) {
  // A file-size limit of 1 MiB (2048 blocks of 512 bytes); the signal it raises is ignored, so
  // the write fails with EFBIG instead.
  std::string const script = R"(trap '' XFSZ; ulimit -f 2048; XDG_DATA_HOME="$1" exec "$2" "$3" --uploads)";
  fs::path const share = tree.folder("share");
  DriverChild driver("sh", {"-c", script, "sh", data_home.string(), driver_path().string(), share.string()});
  auto const reply = post(driver.port(), "/__upload?name=big.bin", pattern_bytes(2 * 1024 * 1024));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, write_failed_body("en", "uploadFailed", "File too large (os error 27)"));
  EXPECT_EQ(files_below(share / "_uploads"), Files{});
}

}  // namespace
}  // namespace vt::test
