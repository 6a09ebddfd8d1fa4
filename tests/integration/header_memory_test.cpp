// What a request header may cost the file server: every byte of it counts against the header
// limit and the buffer budget however its lines fall across reads, and when headers still
// arriving hold the budget, those that waited longest give way to a browser's.
#include "core/byte_budget.hpp"
#include "integration/live_server.hpp"
#include "integration/paced_client.hpp"
#include "server/connection/connection_table.hpp"
#include "server/connection/session_buffer.hpp"
#include "support/browser_headers.hpp"
#include "support/eventually.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

server::ConnectionTable::Counts counts_of(LiveServer& server) { return server.handle().connections->counts(); }

std::size_t resident_bytes() {
  std::size_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A header line of `size` bytes with its line end.
std::string line_of(std::size_t size) { return "x-l: " + std::string(size - 7, 'l') + "\r\n"; }

// A browser's request whose header goes on in lines that each end two bytes before the server's
// read does: a connection's first read takes 512 bytes, the next ones fill a 4 KiB buffer behind
// the two bytes left of the line that follows. A parser handed each read sees whole lines and a
// rest too short to look for the header's end in, and takes every line.
class LongHeader {
 public:
  static constexpr std::size_t kFirstRead = 512;
  static constexpr std::size_t kLine = server::kFirstReadBuffer - 2;

  // Its first bytes, up to where the long lines begin.
  static std::string start() {
    std::string head = "GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n";
    head += line_of(kFirstRead - 2 - head.size());
    head += browser_header_lines();
    head += line_of(kFirstRead - 2 + kLine - head.size());
    return head;
  }
  static std::string lines(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += line_of(kLine);
    return out;
  }
};

// Sends `bytes` whole; false once the server has closed the connection (or stopped reading).
bool send_all(int fd, std::string const& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t const n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Lines that end just past each read, whether the header ends a little past the limit or never,
// are refused at the header limit with 431: the server neither takes lines past it nor holds more
// memory than a header within the limit costs, counted in its budget and in the process's
// resident memory.
TEST(HeaderMemory, LinesEndingJustPastEachReadAreCountedAgainstTheLimit) {
  TempTree tree;
  tree.file("a.txt", "hello");
  IoThreads io;
  auto config = folder_config(tree.root());
  config.limits.budget = ByteBudget::create(8 * MiB);
  auto const& budget = config.limits.budget;
  LiveServer server(io, config);
  ASSERT_EQ(request(server.port(), "GET", "/a.txt", browser_header_lines()).status, 200);
  std::size_t const idle = resident_bytes();

  for (bool const endless : {false, true}) {
    SCOPED_TRACE(endless ? "a header that never ends" : "a header that ends past the limit");
    PacedClient client;
    ASSERT_TRUE(client.connect(server.port()));
    timeval const patience{10, 0};  // a server that stops reading without closing ends the sends
    ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    std::atomic<bool> answered{false};
    std::size_t sent = 0;
    std::thread sender([&] {
      // Past the limit at once, so that the server's reads find whole pieces waiting.
      std::string const more = LongHeader::lines(20);
      if (!send_all(client.fd(), LongHeader::start() + more + (endless ? "" : "\r\n"))) return;
      // Far more than a server that keeps every line could hold; a sound one closes long before.
      while (endless && !answered && sent < 256 * MiB && send_all(client.fd(), more)) sent += more.size();
    });
    auto const head = client.read_head().first;
    answered = true;
    sender.join();

    EXPECT_NE(head.find(" 431 "), std::string::npos) << "after " << sent << " more bytes of header: " << head;
    EXPECT_LE(budget->peak(), 3 * config.limits.header_limit) << "one header held more than its limit costs";
    EXPECT_LE(resident_bytes(), idle + 64 * MiB) << "the header's memory grew outside the budget";
    client.close();
    EXPECT_TRUE(eventually([&] { return budget->in_use() == 0; })) << budget->in_use();
  }
}

// Connections whose headers trickle in hold the whole of the header's share of a small budget.
// A browser with 6 KiB of cookies is answered: the trickling connections that waited longest
// give way, only as many as its header needs, and the newer ones keep their place.
TEST(HeaderMemory, ABrowserWithCookiesGetsInWhileTricklingHeadersHoldTheBudget) {
  constexpr std::size_t kTricklers = 300;
  TempTree tree;
  tree.file("a.txt", "hello");
  IoThreads io;
  auto config = folder_config(tree.root());
  config.limits.budget = ByteBudget::create(MiB);
  // Each may give way as soon as it is seen trickling: only their order is at stake here.
  config.limits.pace.grace = std::chrono::milliseconds(0);
  auto const& budget = config.limits.budget;
  LiveServer server(io, config);

  // A browser's header, cut off where the next byte is still to come; each holds a read buffer.
  std::string const partial = "GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines().substr(0, 600);
  std::vector<std::unique_ptr<PacedClient>> tricklers;
  for (std::size_t i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(tricklers.back()->connect(server.port()));
    tricklers.back()->send(partial);
  }
  // Their headers together asked for more than the budget gives headers: some gave way already.
  ASSERT_TRUE(eventually([&] {
    auto const n = counts_of(server);
    return n.offered >= kTricklers && n.closed_for_room > 0 && budget->in_use() >= budget->capacity() / 2;
  })) << budget->in_use();

  PacedClient browser;
  ASSERT_TRUE(browser.connect(server.port()));
  browser.send("GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines("session=" + std::string(6000, 'c')) +
               "connection: close\r\n\r\n");
  auto [head, body] = browser.read_head();
  browser.read_to(body, 5);
  EXPECT_NE(head.find(" 200 "), std::string::npos) << "a browser was kept out: " << head;
  EXPECT_EQ(body, "hello");

  // Those closed are the ones that waited longest, and the rest still fill most of the budget.
  std::size_t closed = 0;
  bool longest_first = false;
  EXPECT_TRUE(eventually([&] {
    std::vector<bool> gone;
    for (auto const& t : tricklers) gone.push_back(t->closed_by_server(0ms));
    closed = static_cast<std::size_t>(std::count(gone.begin(), gone.end(), true));
    longest_first = std::is_partitioned(gone.begin(), gone.end(), [](bool g) { return g; });
    return closed == counts_of(server).closed_for_room;
  })) << closed << " closed of " << counts_of(server).closed_for_room;
  EXPECT_TRUE(longest_first) << "a trickling connection gave way before one that waited longer";
  EXPECT_GE((kTricklers - closed) * 2 * server::kFirstReadBuffer, budget->capacity() * 3 / 4)
      << closed << " gave way, more than the headers needed";
}

}  // namespace
}  // namespace vt::test
