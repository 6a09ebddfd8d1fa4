// Socket to pipe to file with splice: nothing lost or doubled when the pipe fills before the
// socket empties, appending files take the bytes at their end, and the peer's close reads as 0.
#include "platform/body_pipe.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <string>

namespace vt::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return s;
}

// A connected loopback pair: `sender` writes, `receiver` is read with splice only.
struct SocketPair {
  asio::io_context ioc;
  tcp::socket sender{ioc}, receiver{ioc};
  SocketPair() {
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    sender.connect(acceptor.local_endpoint());
    receiver = acceptor.accept();
    receiver.native_non_blocking(true);
  }
};

TEST(BodyPipe, MovesEverySocketByteToTheEndOfAnAppendingFile) {
  test::TempTree tree;
  auto const path = tree.file("part", "earlier bytes|");
  auto file = WriteFile::open_append(path);
  ASSERT_TRUE(file);
  SocketPair pair;
  auto pipe = BodyPipe::open(4096);  // one page: it fills long before the socket empties
  ASSERT_TRUE(pipe);
  std::string const sent = pattern(300'000);

  auto idle = pipe->fill_from_socket(pair.receiver.native_handle(), pipe->capacity());
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), std::errc::operation_would_block);
  EXPECT_FALSE(pipe->full()) << "an empty pipe has room: the socket had nothing";

  asio::write(pair.sender, asio::buffer(sent));
  pair.sender.shutdown(tcp::socket::shutdown_send);
  std::size_t moved = 0;
  bool ended = false;
  // Drained only when it is full by bytes or by the kernel's word (full()); a full() that missed
  // a full pipe would spin here until the round limit.
  for (int round = 0; round < 200'000 && !ended; ++round) {
    auto n = pipe->fill_from_socket(pair.receiver.native_handle(), pipe->capacity() - pipe->held());
    if (n) {
      ended = *n == 0;  // the peer's close, once every byte has moved
      moved += *n;
      ASSERT_LE(pipe->held(), pipe->capacity());
      if (pipe->held() < pipe->capacity() && !ended) continue;
    } else {
      ASSERT_EQ(n.error(), std::errc::operation_would_block);
      if (!pipe->full()) {
        pair.receiver.wait(tcp::socket::wait_read);
        continue;
      }
    }
    ASSERT_TRUE(pipe->drain_to(*file));
    EXPECT_EQ(pipe->held(), 0u);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(moved, sent.size());
  EXPECT_EQ(test::read_file(path), "earlier bytes|" + sent);
}

TEST(BodyPipe, MemoryFillsUpToCapacityAndDiscardEmptiesIt) {
  test::TempTree tree;
  auto const path = tree.file("out");
  auto file = WriteFile::open_append(path);
  ASSERT_TRUE(file);
  auto pipe = BodyPipe::open(64 * 1024);
  ASSERT_TRUE(pipe);
  std::string const bytes = pattern(pipe->capacity() + 100);

  auto taken = pipe->fill_from_memory(bytes);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, pipe->capacity());
  auto more = pipe->fill_from_memory(std::string_view(bytes).substr(*taken));
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, 0u);
  EXPECT_TRUE(pipe->full());

  pipe->discard();
  EXPECT_EQ(pipe->held(), 0u);
  EXPECT_FALSE(pipe->full());
  ASSERT_TRUE(pipe->fill_from_memory(std::string_view(bytes).substr(0, 10)));
  ASSERT_TRUE(pipe->drain_to(*file));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(test::read_file(path), bytes.substr(0, 10)) << "discarded bytes must never reach the file";
}

}  // namespace
}  // namespace vt::platform
