// Handing a file's pages to a socket: what the page cache holds decides where that may run, and a
// peer that left or a full socket come back as errors, never as a signal that ends the process.
#include "platform/file_send.hpp"
#include "support/page_cache.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

class FileSend : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("vt-file-send-" + std::to_string(::getpid()));
    std::ofstream(path_, std::ios::binary) << std::string(kSize, 'x');
    auto opened = File::open_read(path_);
    ASSERT_TRUE(opened);
    file_ = std::move(*opened);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sockets_), 0);
  }
  void TearDown() override {
    for (int fd : sockets_)
      if (fd >= 0) ::close(fd);
    fs::remove(path_);
  }

  static constexpr std::size_t kSize = 4 * 1024 * 1024;  // more than a socket buffer holds
  fs::path path_;
  File file_;
  int sockets_[2] = {-1, -1};
};

TEST_F(FileSend, ARangeIsCachedOnlyWhenEveryPageIs) {
  test::drop_cached_pages(path_);
  if (file_.is_cached(0, kSize)) GTEST_SKIP() << "this file system keeps every page in memory";
  std::string head(4096, '\0');
  auto const got = file_.read_at(0, head);  // reads the first pages back in
  ASSERT_TRUE(got && *got == head.size());
  EXPECT_TRUE(file_.is_cached(0, 4096));
  EXPECT_TRUE(file_.is_cached(100, 10));
  EXPECT_TRUE(file_.is_cached(0, 0));
  EXPECT_FALSE(file_.is_cached(0, kSize)) << "a range is cached only when all of it is";
  EXPECT_FALSE(file_.is_cached(kSize - 10, 10));
}

TEST_F(FileSend, SendsWhatTheSocketTakesThenSaysItIsFull) {
  std::size_t total = 0;
  FsResult<std::size_t> sent = std::size_t{0};
  while ((sent = send_file_part(sockets_[0], file_, total, kSize - total)) && *sent > 0) total += *sent;
  ASSERT_FALSE(sent) << "a socket buffer took the whole file";
  EXPECT_EQ(sent.error(), std::errc::resource_unavailable_try_again);
  std::string got(total, '\0');
  std::size_t read = 0;
  while (read < total) {
    ssize_t const n = ::read(sockets_[1], got.data() + read, total - read);
    if (n <= 0) break;
    read += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(read, total);
  EXPECT_TRUE(got == std::string(total, 'x'));
}

TEST_F(FileSend, APeerThatLeftIsAnErrorNotASignal) {
  ::close(sockets_[1]);
  sockets_[1] = -1;
  auto const sent = send_file_part(sockets_[0], file_, 0, 1024);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), std::errc::broken_pipe);  // the test process is still here to see it
}

}  // namespace
}  // namespace vt::platform
