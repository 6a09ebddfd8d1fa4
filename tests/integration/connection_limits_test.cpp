// What many, slow or silent clients cost the file server: descriptors running out, buffer memory
// and download time-outs, attacked from outside over real loopback sockets.
#define BOOST_PROCESS_USE_STD_FS
#include "core/byte_budget.hpp"
#include "integration/live_server.hpp"
#include "integration/paced_client.hpp"
#include "platform/interfaces.hpp"
#include "server/connection/connection_table.hpp"
#include "server/connection/reply.hpp"
#include "server/connection/session_buffer.hpp"
#include "support/browser_headers.hpp"
#include "support/eventually.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path driver_path() {
  char const* build = std::getenv("VT_BUILD_DIR");
  return build ? fs::path(build) / "src/devtools/vantorel-serve-folder" : fs::path();
}

// CPU seconds the process has used so far, from /proc (user + system time).
double cpu_seconds_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string const stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  return static_cast<double>(std::stoull(f.at(11)) + std::stoull(f.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

server::ConnectionTable::Counts counts_of(LiveServer& server) { return server.handle().connections->counts(); }

// A request header that never ends.
std::string half_sent_header(std::size_t padding) {
  return "GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\nx-padding: " + std::string(padding, 'p');
}

// The server runs in a child with a small descriptor limit, so that a flood of connections from
// outside meets the limit while the test process keeps its own. Its error output goes to
// `errors`. Stopped on destruction.
class FewDescriptorServer {
 public:
  FewDescriptorServer(fs::path const& folder, fs::path const& errors)
      : in_(ioc_),
        out_(ioc_),
        child_(ioc_, bp::environment::find_executable("sh"),
               {"-c", R"(ulimit -n 256 && exec "$1" "$2" 2>"$3")", "sh", driver_path().string(), folder.string(),
                errors.string()},
               bp::process_stdio{in_, out_, {}}) {
    std::string line;
    boost::system::error_code ec;
    asio::read_until(out_, asio::dynamic_buffer(line), '\n', ec);
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  }
  ~FewDescriptorServer() {
    boost::system::error_code ec;
    in_.close(ec);
    if (child_.running(ec)) child_.terminate(ec);
    child_.wait(ec);
  }
  std::uint16_t port() const { return port_; }
  int pid() const { return child_.id(); }

 private:
  asio::io_context ioc_;
  asio::writable_pipe in_;
  asio::readable_pipe out_;
  bp::process child_;
  std::uint16_t port_ = 0;
};

void flood_a_server_with_few_descriptors(fs::path const& folder, std::string const& big, fs::path const& errors) {
  FewDescriptorServer server(folder, errors);
  auto const port = server.port();
  ASSERT_NE(port, 0);

  PacedClient download(32 * 1024);  // a request in progress: never closed for the flood
  ASSERT_TRUE(download.connect(port));
  download.send(get("/big.bin"));
  auto [download_head, download_body] = download.read_head();
  ASSERT_NE(download_head.find(" 200 "), std::string::npos);

  // Three times what the descriptors allow: silent connections and, every fourth, 30 KB of a
  // header that never ends.
  std::vector<std::unique_ptr<PacedClient>> flood;
  for (int i = 0; i < 800; ++i) {
    flood.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(flood.back()->connect(port));
    if (i % 4 == 3) flood.back()->send(half_sent_header(30 * 1000));
  }
  // Once the flood is taken in (a while, on a busy machine), the server waits without spinning:
  // its CPU time over a second at a time, until it is quiet.
  double cpu = 0, wall = 0;
  bool const quiet = eventually(
      [&] {
        double const cpu_before = cpu_seconds_of(server.pid());
        auto const wall_before = Clock::now();
        std::this_thread::sleep_for(1s);  // the measuring window
        cpu = cpu_seconds_of(server.pid()) - cpu_before;
        wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
        return cpu < 0.25 * wall;
      },
      30s);
  EXPECT_TRUE(quiet) << "the server spins while the flood is held: " << cpu << " s of CPU in " << wall << " s";

  PacedClient visitor;
  ASSERT_TRUE(visitor.connect(port));
  visitor.send(get("/a.txt"));
  auto [head, body] = visitor.read_head();
  visitor.read_to(body, 5);
  EXPECT_NE(head.find(" 200 "), std::string::npos) << "a new visitor was kept out";
  EXPECT_EQ(body, "hello");

  EXPECT_TRUE(flood.front()->closed_by_server(30s)) << "the longest-waiting connection was kept";
  EXPECT_FALSE(flood.back()->closed_by_server(0ms)) << "the newest connection was closed";
  download.read_to(download_body, big.size());
  EXPECT_TRUE(download_body == big) << "the download in progress was cut";
}

// A share of a small and a large file for a server in a child; the child's error output is
// shown when the test fails.
struct ChildShare {
  ChildShare() : big(patterned(8 * 1024 * 1024)) {
    tree.file("share/a.txt", "hello");
    tree.file("share/big.bin", big);
  }
  ~ChildShare() {
    if (::testing::Test::HasFailure()) std::cerr << "server errors:\n" << read_file(errors) << "\n";
  }

  TempTree tree;
  std::string const big;
  fs::path const folder = tree.path("share");
  fs::path const errors = tree.path("child-errors.txt");
};

// While connections that never finish a request fill the descriptors, the ones that waited
// longest give way: a new visitor is answered, a download in progress goes on, and the server
// does not spin.
TEST(ConnectionLimits, AFloodOfUnfinishedRequestsKeepsNoVisitorOut) {
  if (!fs::exists(driver_path())) GTEST_SKIP() << "build vantorel-serve-folder first";
  ChildShare share;
  flood_a_server_with_few_descriptors(share.folder, share.big, share.errors);
}

// A download lives as long as the client keeps taking bytes, however slowly, and ends when it
// takes nothing for the whole time-out.
TEST(ConnectionLimits, DownloadTimeOutMeasuresProgressNotWholeWrites) {
  constexpr std::size_t kSize = 6 * 1024 * 1024;
  IoThreads io;
  TempTree tree;
  std::string const content = patterned(kSize);
  tree.file("big.bin", content);
  auto config = folder_config(tree.root());
  config.limits.io_timeout = 300ms;
  LiveServer server(io, config);

  {
    SCOPED_TRACE("slow but steady");
    // A round whose reader was itself held up for half the time-out (a loaded machine's doing,
    // which the server rightly takes for a client that stopped) proves nothing: it runs again.
    // A reader that never paused that long must get the whole file.
    bool steady_and_cut = false, whole = false;
    for (int round = 0; round < 20 && !whole && !steady_and_cut; ++round) {
      PacedClient reader(32 * 1024);
      ASSERT_TRUE(reader.connect(server.port()));
      reader.send(get("/big.bin"));
      auto [head, body] = reader.read_head();
      auto const started = Clock::now();
      Clock::duration longest_pause{};
      // About 1.5 MiB/s: the download lasts many time-outs.
      while (body.size() < kSize) {
        auto more = reader.read_some(24 * 1024);
        if (more.empty()) break;
        auto const read_at = Clock::now();
        body += more;
        std::this_thread::sleep_for(15ms);
        longest_pause = std::max(longest_pause, Clock::now() - read_at);
      }
      whole = body.size() == kSize;
      steady_and_cut = !whole && longest_pause < config.limits.io_timeout / 2;
      if (whole) {
        EXPECT_GT(Clock::now() - started, 3 * config.limits.io_timeout);
        EXPECT_TRUE(body == content);
      }
    }
    EXPECT_TRUE(whole) << (steady_and_cut ? "a steady reader's download was cut"
                                          : "no round without a long pause of the reader");
  }
  {
    SCOPED_TRACE("stops reading");
    PacedClient reader(32 * 1024);
    ASSERT_TRUE(reader.connect(server.port()));
    reader.send(get("/big.bin"));
    auto [head, body] = reader.read_head();
    // Dropped once the time-out passed without progress, however late the server's thread got to
    // look; a server that keeps the download never gets there.
    EXPECT_TRUE(eventually([&] { return counts_of(server).connections == 0; }, 30s))
        << "a client that took nothing kept its connection";
    reader.read_to(body, kSize, 2s);
    EXPECT_LT(body.size(), kSize) << "a client that took nothing kept its download";
  }
}

// A visitor on one connection that notes when the test itself was held up between two of its
// requests (from before one went out to after the next did) for `near` or longer: a loaded
// machine's doing, which a server rightly takes for a silent client. Not thread-safe.
class TimedVisitor {
 public:
  explicit TimedVisitor(Clock::duration near) : near_(near) {}
  bool connect(std::uint16_t port) {
    last_ = Clock::now();
    return client.connect(port);
  }
  void send(std::string const& bytes) {
    auto const before = Clock::now();
    client.send(bytes);
    slowed_ = slowed_ || Clock::now() - last_ >= near_;
    last_ = before;
  }
  bool slowed() const { return slowed_; }

  PacedClient client;

 private:
  Clock::duration near_;
  Clock::time_point last_;
  bool slowed_ = false;
};

// A visitor's wait for its request, and a header that stops half-way, end at the header time-out
// however the connection spent its time before; a request that outlasts the time-out is not cut,
// and one sent after the first wait's deadline, within its own, is answered. The visitors go at
// once; each ends closed by the server without a word.
TEST(ConnectionLimits, WaitsForARequestEndAtTheHeaderTimeOut) {
  constexpr auto kTimeout = 4s;
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  IoThreads io;
  TempTree tree;
  std::string const content = patterned(kSize);
  tree.file("big.bin", content);
  tree.file("a.txt", "a");
  auto config = folder_config(tree.root());
  config.limits.header_timeout = kTimeout;
  LiveServer server(io, config);

  // A kept-alive request answered whole, as a browser sends it; what went wrong, or nothing.
  auto const fetch = [](TimedVisitor& v, std::string const& target, std::string const& want) -> std::string {
    v.send(browser_request("GET", target, true));
    auto [head, body] = v.client.read_head();
    v.client.read_to(body, want.size());
    return head.starts_with("HTTP/1.1 200 ") && body == want ? "" : target + " came back as: " + head.substr(0, 40);
  };
  auto const small = [&](TimedVisitor& v) { return fetch(v, "/a.txt", "a"); };
  using Steps = std::function<std::string(TimedVisitor&)>;
  std::vector<std::pair<char const*, Steps>> const visitors{
      {"silent from the start", [](TimedVisitor&) { return std::string(); }},
      {"idle after replies", [&](TimedVisitor& v) { return small(v) + small(v) + small(v); }},
      {"after a download that outlasted it",
       [&](TimedVisitor& v) {
         std::string const before = small(v);  // the first wait's deadline passes during the download
         v.send(browser_request("GET", "/big.bin", true));
         auto [head, body] = v.client.read_head();
         std::this_thread::sleep_for(kTimeout * 3 / 2);
         v.client.read_to(body, kSize);
         return before + (body == content ? "" : "the download was cut");
       }},
      {"requests moved the deadline on",
       [&](TimedVisitor& v) {
         std::string out = small(v);
         std::this_thread::sleep_for(kTimeout * 6 / 10);
         out += small(v);
         std::this_thread::sleep_for(kTimeout * 6 / 10);  // past the first wait's deadline
         return out + small(v);
       }},
      {"header stops half-way",
       [&](TimedVisitor& v) {
         std::string const before = small(v);
         v.send("GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n");
         return before;
       }},
  };
  std::vector<std::string> faults(visitors.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < visitors.size(); ++i)
    runs.emplace_back([&, i] {
      // A round the test was held up in near the time-out proves nothing: it runs again.
      for (int round = 0; round < 10; ++round) {
        TimedVisitor visitor(kTimeout * 9 / 10);
        if (!visitor.connect(server.port())) {
          faults[i] = "no connection";
          return;
        }
        faults[i] = visitors[i].second(visitor);
        if (visitor.slowed()) {
          faults[i] = "every round was held up near the time-out: " + faults[i];
          continue;
        }
        if (faults[i].empty() && !visitor.client.closed_by_server(30s)) faults[i] = "still open, or answered";
        return;
      }
    });
  for (auto& run : runs) run.join();
  for (std::size_t i = 0; i < visitors.size(); ++i) {
    SCOPED_TRACE(visitors[i].first);
    EXPECT_EQ(faults[i], "");
  }
}

// Clients that vanish mid-download, reset or closed with bytes unread, cost the server only
// their connection: the next download arrives whole, whichever way the file is sent.
TEST(ConnectionLimits, ClientsLeavingMidDownloadLeaveTheServerServing) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  IoThreads io;
  TempTree tree;
  std::string const content = patterned(kSize);
  tree.file("big.bin", content);
  for (bool const buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "from the page cache");
    auto config = folder_config(tree.root());
    config.limits.buffered_file_bodies = buffered;
    LiveServer server(io, config);
    for (bool const reset : {true, false}) {
      PacedClient leaving(32 * 1024);
      ASSERT_TRUE(leaving.connect(server.port()));
      leaving.send(get("/big.bin"));
      ASSERT_FALSE(leaving.read_head().first.empty());
      if (reset) {
        linger const now{1, 0};
        ::setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      leaving.close();
    }
    std::this_thread::sleep_for(100ms);  // the server writes into the closed connections meanwhile
    PacedClient next;
    ASSERT_TRUE(next.connect(server.port()));
    next.send(get("/big.bin"));
    auto [head, body] = next.read_head();
    next.read_to(body, kSize);
    EXPECT_TRUE(body == content);
  }
}

// A page far larger than the socket's buffers leaves in a few large writes; a slow reader still
// gets every byte of it, and the connection stays framed for the next request.
TEST(ConnectionLimits, LargePagesReachSlowReadersWhole) {
  IoThreads io;
  TempTree tree;
  for (int i = 0; i < 3000; ++i) tree.file("many/entry-" + std::to_string(i) + " report.txt", std::string(i % 7, 'x'));
  LiveServer server(io, folder_config(tree.root()));
  std::string const page = request(server.port(), "GET", "/many").body;
  ASSERT_GT(page.size(), 1024u * 1024u);

  PacedClient reader(32 * 1024);
  ASSERT_TRUE(reader.connect(server.port()));
  reader.send(get("/many", true) + get("/many/entry-6%20report.txt"));
  auto [head, body] = reader.read_head();
  EXPECT_NE(head.find("content-length: " + std::to_string(page.size()) + "\r\n"), std::string::npos) << head;
  while (body.size() < page.size()) {
    auto more = reader.read_some(16 * 1024);
    if (more.empty()) break;
    body += more;
    std::this_thread::sleep_for(1ms);
  }
  std::string rest = body.substr(std::min(body.size(), page.size()));
  body.resize(std::min(body.size(), page.size()));
  EXPECT_TRUE(body == page) << "the page arrived cut or changed";
  reader.read_to(rest, rest.size() + 4096);  // the server closes after it
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest.substr(0, 64);
  EXPECT_TRUE(rest.ends_with("\r\n\r\nxxxxxx")) << rest;
}

// Starts `count` downloads of `target` that read the header and a little, then stop.
std::vector<std::unique_ptr<PacedClient>> stalled_readers(std::uint16_t port, std::string const& target, int count,
                                                          std::vector<std::string>& bodies) {
  std::vector<std::unique_ptr<PacedClient>> readers;
  for (int i = 0; i < count; ++i) {
    auto r = std::make_unique<PacedClient>(32 * 1024);
    EXPECT_TRUE(r->connect(port));
    r->send(get(target));
    bodies.push_back(r->read_head().second);
    readers.push_back(std::move(r));
  }
  return readers;
}

// True once `holds` has stayed true for half a second; false when that does not happen in `limit`,
// a hang guard: a loaded machine may take many seconds to get there.
bool settles(std::function<bool()> const& holds, std::chrono::milliseconds limit = 2min) {
  auto since = Clock::now();
  for (auto const end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    if (!holds()) since = Clock::now();
    if (Clock::now() - since >= 500ms) return true;
  }
  return false;
}

// A server of one large patterned file whose connections draw from a budget of their own. Its
// downloads read into buffers, as on a file system that cannot hand pages to a socket. A stalled
// reader is never cut off for taking nothing, however long the test's other steps take.
struct BudgetedServer {
  BudgetedServer(std::size_t file_size, std::size_t budget_bytes)
      : content(patterned(file_size)), budget(ByteBudget::create(budget_bytes)) {
    tree.file("big.bin", content);
    auto config = folder_config(tree.root());
    config.limits.bulk_budget = budget;
    config.limits.buffered_file_bodies = true;
    config.limits.io_timeout = std::chrono::minutes(10);
    server.emplace(io, config);
  }
  std::uint16_t port() const { return server->port(); }

  IoThreads io;
  TempTree tree;
  std::string const content;
  std::shared_ptr<ByteBudget> const budget;
  std::optional<LiveServer> server;
};

constexpr std::size_t kSmallBuffer = 64 * 1024;  // what a stalled download keeps

// Readers that stall give their large buffers back and keep a small one; a fast download still
// gets large ones, and every download, the stalled ones after they resume, arrives byte for byte.
TEST(ConnectionLimits, StalledReadersShrinkToASmallBuffer) {
  constexpr std::size_t kSize = 12 * 1024 * 1024;  // far more than the kernel buffers of a stalled reader
  BudgetedServer server(kSize, 4 * 1024 * 1024);
  auto const& budget = server.budget;
  auto const& content = server.content;

  std::vector<std::string> bodies;
  auto readers = stalled_readers(server.port(), "/big.bin", 3, bodies);
  EXPECT_TRUE(settles([&] { return budget->in_use() == 3 * kSmallBuffer; })) << budget->in_use();

  PacedClient fast;
  ASSERT_TRUE(fast.connect(server.port()));
  fast.send(get("/big.bin"));
  auto [head, body] = fast.read_head();
  fast.read_to(body, kSize);
  EXPECT_TRUE(body == content);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    readers[i]->read_to(bodies[i], kSize);
    EXPECT_TRUE(bodies[i] == content) << "reader " << i;
  }
  EXPECT_LE(budget->peak(), budget->capacity());
}

// With the budget spent, a download sends what it had read ahead and then waits, reading no
// more of its file, until a buffer frees.
TEST(ConnectionLimits, SpentBudgetHoldsDownloadsBack) {
  constexpr std::size_t kSize = 16 * 1024 * 1024;
  // Never enough for the large buffers, nor for a third small one.
  BudgetedServer server(kSize, 2 * kSmallBuffer + server::kFirstReadBuffer);
  auto const& budget = server.budget;
  auto const& content = server.content;

  std::vector<std::string> bodies;
  auto readers = stalled_readers(server.port(), "/big.bin", 2, bodies);
  ASSERT_TRUE(settles([&] { return budget->in_use() == 2 * kSmallBuffer; }));

  PacedClient held;
  ASSERT_TRUE(held.connect(server.port()));
  held.send(get("/big.bin"));
  auto [head, body] = held.read_head();
  held.read_to(body, kSize, 500ms);
  EXPECT_EQ(body.size(), server::kPrefetchBytes) << "only the bytes read with the reply";

  readers[0]->close();  // its buffer goes back to the budget
  held.read_to(body, kSize);
  EXPECT_TRUE(body == content);
  EXPECT_LE(budget->peak(), budget->capacity());
}

// A non-loopback address of this machine that a client can connect from, if it has one.
std::optional<std::uint32_t> non_loopback_address() {
  for (auto const& entry : platform::list_ipv4_interfaces())
    if (!entry.address.is_loopback()) return entry.address.to_uint();
  return std::nullopt;
}

// Waits until a connection from `address` is taken in and answered (the server notices a closed
// one only when its task runs).
bool admitted_within(std::uint16_t port, std::uint32_t address, std::chrono::milliseconds limit) {
  for (auto const end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    PacedClient c;
    if (!c.connect(port, address)) continue;
    c.send(get("/a.txt"));
    if (c.read_head().first.find(" 200 ") != std::string::npos) return true;
  }
  return false;
}

// One peer address holds only its share of the connections, and at that share its own
// longest-waiting connection gives way to its new one, never one with a request in progress;
// loopback, where the tunnel brings every public visitor, is never held to it.
TEST(ConnectionLimits, EachLanPeerHoldsOnlyItsShareButLoopbackIsNotCapped) {
  auto const lan = non_loopback_address();
  if (!lan) GTEST_SKIP() << "this machine has no address besides loopback";
  IoThreads io;
  TempTree tree;
  tree.file("a.txt", "hello");
  tree.file("big.bin", patterned(8 * 1024 * 1024));
  auto config = folder_config(tree.root());
  config.bind_all = true;
  config.limits.max_per_address = 4;
  LiveServer server(io, config);

  std::vector<std::unique_ptr<PacedClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(held.back()->connect(server.port(), *lan));
  }
  // Each has had its turn to send: from now on it may give way.
  ASSERT_TRUE(eventually([&] { return counts_of(server).idle == held.size(); }));
  PacedClient newest;
  ASSERT_TRUE(newest.connect(server.port(), *lan));
  EXPECT_TRUE(held.front()->closed_by_server(30s)) << "the peer's longest-waiting connection was kept";
  newest.send(get("/a.txt"));
  EXPECT_NE(newest.read_head().first.find(" 200 "), std::string::npos) << "the peer's new connection was refused";
  EXPECT_FALSE(held.back()->closed_by_server(0ms));

  std::vector<std::unique_ptr<PacedClient>> tunnel;
  for (int i = 0; i < 10; ++i) {
    tunnel.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(tunnel.back()->connect(server.port()));
  }
  for (auto& c : tunnel) {
    c->send(get("/a.txt"));
    EXPECT_NE(c->read_head().first.find(" 200 "), std::string::npos) << "loopback was capped";
  }

  held.clear();
  newest.close();
  ASSERT_TRUE(eventually([&] { return counts_of(server).peers == 0; })) << "a gone peer is still counted";
  std::vector<std::unique_ptr<PacedClient>> downloads;
  for (int i = 0; i < 4; ++i) {
    downloads.push_back(std::make_unique<PacedClient>(32 * 1024));
    ASSERT_TRUE(downloads.back()->connect(server.port(), *lan));
    downloads.back()->send(get("/big.bin"));
    EXPECT_NE(downloads.back()->read_head().first.find(" 200 "), std::string::npos);
  }
  PacedClient over;
  ASSERT_TRUE(over.connect(server.port(), *lan));
  EXPECT_NE(over.read_head().first.find(" 503 "), std::string::npos)
      << "a fifth connection beside four downloads was kept or dropped unanswered";
  for (auto& d : downloads) EXPECT_FALSE(d->closed_by_server(0ms)) << "a download gave way";

  downloads.clear();
  EXPECT_TRUE(admitted_within(server.port(), *lan, 5s)) << "a freed place was not given again";
  EXPECT_TRUE(eventually([&] { return counts_of(server).peers == 0; })) << "a refused peer is still counted";
}

// Idle connections hold no buffer; header bytes that have arrived are paid from the budget; when
// it runs short the connections that waited longest give way, a new visitor still gets in, and
// everything comes back once the clients leave.
TEST(ConnectionLimits, UnfinishedHeadersArePaidFromTheBudget) {
  constexpr std::size_t kPadding = 30 * 1000;
  IoThreads io;
  TempTree tree;
  tree.file("a.txt", "hello");
  auto budget = ByteBudget::create(1024 * 1024);
  auto config = folder_config(tree.root());
  config.limits.budget = budget;
  LiveServer server(io, config);

  std::vector<std::unique_ptr<PacedClient>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(idle.back()->connect(server.port()));
  }
  std::vector<std::unique_ptr<PacedClient>> half_sent;
  auto send_halves = [&](int count) {
    for (int i = 0; i < count; ++i) {
      half_sent.push_back(std::make_unique<PacedClient>());
      ASSERT_TRUE(half_sent.back()->connect(server.port()));
      half_sent.back()->send(half_sent_header(kPadding));
    }
  };
  send_halves(12);
  EXPECT_TRUE(settles([&] { return budget->in_use() >= 12 * kPadding; }))
      << budget->in_use() << " bytes paid for 12 unfinished headers";
  EXPECT_FALSE(idle.front()->closed_by_server(0ms));

  // Every one has had its time to send.
  ASSERT_TRUE(eventually([&] {
    auto const n = counts_of(server);
    return n.idle == n.connections;
  }));
  send_halves(36);  // more than three quarters of the budget: the rest stays for requests
  PacedClient visitor;
  ASSERT_TRUE(visitor.connect(server.port()));
  visitor.send(get("/a.txt"));
  auto [head, body] = visitor.read_head();
  EXPECT_NE(head.find(" 200 "), std::string::npos) << "a new visitor was kept out";
  EXPECT_TRUE(idle.front()->closed_by_server(30s)) << "the longest-waiting connection was kept";
  EXPECT_FALSE(half_sent.back()->closed_by_server(0ms)) << "the newest connection was closed";
  EXPECT_LE(budget->peak(), budget->capacity());

  idle.clear();
  half_sent.clear();
  EXPECT_TRUE(settles([&] { return budget->in_use() == 0; })) << budget->in_use();
}

// A request whose header came whole and whose body is still to come.
std::string body_header(std::string const& method_and_target, std::size_t length) {
  return method_and_target + " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " + std::to_string(length) + "\r\n\r\n";
}

// Far more requests than the table holds send a whole header and never their body (GETs of a
// file and of a missing one, uploads): they give way as connections without a request do, they
// hold no body buffer, and a new visitor is answered at once. With and without an access code.
TEST(ConnectionLimits, StalledBodiesKeepNoVisitorOut) {
  TempTree tree;
  tree.file("share/a.txt", "hello");
  ScopedEnv env("XDG_DATA_HOME", tree.folder("data").string());
  for (bool const code : {false, true}) {
    SCOPED_TRACE(code ? "with an access code" : "without an access code");
    IoThreads io;
    auto budget = ByteBudget::create(512 * 1024);
    auto config = folder_config(tree.path("share"));
    config.allow_uploads = true;
    if (code) config.access_code = "123456";
    config.limits.budget = budget;
    config.limits.max_descriptors = 40;
    config.limits.pace.grace = 100ms;
    LiveServer server(io, config);
    int const expected = request(server.port(), "GET", "/a.txt").status;

    std::array<std::string, 3> const kinds{"GET /a.txt", "GET /missing.txt", "POST /__upload?name=s.bin"};
    std::vector<std::unique_ptr<PacedClient>> stalled;
    for (int i = 0; i < 90; ++i) {
      stalled.push_back(std::make_unique<PacedClient>());
      ASSERT_TRUE(stalled.back()->connect(server.port()));
      stalled.back()->send(body_header(kinds[i % kinds.size()], 100000));
    }
    // Every stalled client was offered to the table (taken in or not), and every request still
    // in progress waits for its body: until then, requests in their grace may hold every place.
    ASSERT_TRUE(eventually([&] {
      auto const n = counts_of(server);
      return n.offered > stalled.size() && n.busy > 0 && n.yielding == n.busy;
    })) << "requests whose body never came do not give way";
    // A connection given way returns its buffer when its task ends, just after the table let it go.
    EXPECT_TRUE(eventually([&] { return budget->in_use() <= counts_of(server).connections * server::kFirstReadBuffer; }))
        << "bodies that never came hold buffers: " << budget->in_use();
    EXPECT_EQ(bulk_buffer_budget()->in_use(), 0u) << "uploads whose body never came hold batch memory";

    PacedClient visitor;
    ASSERT_TRUE(visitor.connect(server.port()));
    visitor.send(get("/a.txt"));
    auto const head = visitor.read_head().first;
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(expected) + " ")) << "a new visitor was kept out: " << head;
    EXPECT_LE(budget->peak(), budget->capacity());
  }
}

// Requests told to come back whose bodies keep coming linger until their clients are done, and
// give way meanwhile; when no connection can give way, new ones are told to come back, and those
// past the many the server lingers over at once are still told, never closed unanswered.
TEST(ConnectionLimits, EveryConnectionRefusedIsToldToComeBack) {
  constexpr std::size_t kPiece = 512;
  TempTree tree;
  tree.file("share/a.txt", "hello");
  ScopedEnv env("XDG_DATA_HOME", tree.folder("data").string());
  IoThreads io;
  auto config = folder_config(tree.path("share"));
  config.allow_uploads = true;
  config.limits.max_descriptors = 8;
  LiveServer server(io, config);
  std::string const piece(kPiece, 'p');

  // Clients that keep sending the bodies of uploads the server has no room for: each keeps its
  // told connection lingering.
  std::vector<std::unique_ptr<PacedClient>> sending;
  std::mutex sending_mutex;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      {
        std::lock_guard lock(sending_mutex);
        for (auto const& c : sending) ::send(c->fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  auto const upload = [&](LiveServer& to, std::string const& name) {
    auto client = std::make_unique<PacedClient>();
    EXPECT_TRUE(client->connect(to.port()));
    client->send(body_header("POST /__upload?name=" + name, 10'000'000) + piece);
    std::lock_guard lock(sending_mutex);
    sending.push_back(std::move(client));
    return sending.back().get();
  };
  auto const told_to_come_back = [](std::string const& head) {
    return head.find(" 503 ") != std::string::npos && head.find("retry-after: ") != std::string::npos;
  };

  // One runs; the others, refused by the route, give way to a browser while they linger.
  std::vector<PacedClient*> uploads;
  for (int i = 0; i < 20; ++i) uploads.push_back(upload(server, "r" + std::to_string(i) + ".bin"));
  auto const answered = [&] { return std::count_if(uploads.begin(), uploads.end(), [](auto* c) { return c->readable(); }); };
  ASSERT_TRUE(eventually([&] { return answered() == 19; })) << answered() << " uploads answered";
  for (auto* c : uploads)
    if (c->readable()) {
      EXPECT_TRUE(told_to_come_back(c->read_head().first)) << "an upload was closed unanswered";
    }
  PacedClient browser;
  ASSERT_TRUE(browser.connect(server.port()));
  browser.send(get("/a.txt"));
  EXPECT_NE(browser.read_head().first.find(" 200 "), std::string::npos) << "requests told to come back kept a browser out";

  // Connections that may not give way (within their grace for ever) hold every place: more than
  // the server lingers over are told to come back, and so is a browser after them.
  server::ServerConfig held_config = config;
  held_config.limits.pace.grace = std::chrono::hours(1);
  LiveServer held_server(io, held_config);
  std::vector<std::unique_ptr<PacedClient>> holding;
  for (int i = 0; i < 8; ++i) {
    holding.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(holding.back()->connect(held_server.port()));
  }
  ASSERT_TRUE(eventually([&] { return counts_of(held_server).connections == holding.size(); }));
  std::vector<PacedClient*> refused;
  for (int i = 0; i < 100; ++i) refused.push_back(upload(held_server, "h" + std::to_string(i) + ".bin"));
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_TRUE(told_to_come_back(refused[i]->read_head().first)) << "connection " << i << " was closed unanswered";
  PacedClient late;
  ASSERT_TRUE(late.connect(held_server.port()));
  late.send(get("/a.txt"));
  EXPECT_TRUE(told_to_come_back(late.read_head().first)) << "a browser was closed unanswered";
  done = true;
  sender.join();
}

// While room runs short, an upload whose bytes keep coming keeps its place and arrives whole;
// one whose body stopped and one that trickles a byte now and then give way.
TEST(ConnectionLimits, AMovingUploadKeepsItsPlaceWhileStalledOnesGiveWay) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;  // 40 s at the pace below: the test's steps fit in it
  constexpr std::size_t kPiece = 4096;
  TempTree tree;
  tree.folder("share");
  ScopedEnv env("XDG_DATA_HOME", tree.folder("data").string());
  IoThreads io;
  auto config = folder_config(tree.path("share"));
  config.allow_uploads = true;
  config.limits.max_descriptors = 32;  // room for four uploads
  config.limits.pace.grace = 200ms;
  // The moving upload banks what its bytes earn, so a sender held up for a while on a loaded
  // machine stays ahead; the stalled and the trickling ones earn next to nothing either way.
  config.limits.pace.credit = std::chrono::minutes(1);
  LiveServer server(io, config);
  std::string const content = patterned(kSize);

  PacedClient moving, stalled, trickling;
  struct Start {
    PacedClient* client;
    std::string name;
    std::size_t first_bytes;
  };
  for (auto const& [client, name, first_bytes] :
       {Start{&moving, "moving.bin", kPiece}, Start{&stalled, "stalled.bin", 100}, Start{&trickling, "trickling.bin", 0}}) {
    ASSERT_TRUE(client->connect(server.port()));
    client->send(body_header("POST /__upload?name=" + name, kSize) + content.substr(0, first_bytes));
  }
  // About 200 KB/s, and a byte every tenth of a second: far above and far below the lowest rate;
  // once the test has pressed for room, the rest at once.
  std::atomic<bool> pressed{false};
  std::thread sender([&] {
    for (std::size_t at = kPiece, round = 0; at < kSize; at += kPiece, ++round) {
      std::string const piece = content.substr(at, kPiece);
      ::send(moving.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
      if (pressed) continue;
      if (round % 5 == 0) ::send(trickling.fd(), "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(eventually([&] { return counts_of(server).yielding >= 2; })) << "stalled uploads did not fall behind";

  std::vector<std::unique_ptr<PacedClient>> pressure;
  for (int i = 0; i < 40; ++i) {
    pressure.push_back(std::make_unique<PacedClient>());
    EXPECT_TRUE(pressure.back()->connect(server.port()));
  }
  EXPECT_TRUE(stalled.closed_by_server(30s)) << "a stalled upload kept its place";
  EXPECT_TRUE(trickling.closed_by_server(30s)) << "a trickling upload kept its place";
  pressed = true;
  sender.join();
  auto [head, body] = moving.read_head();
  EXPECT_NE(head.find(" 200 "), std::string::npos) << head;
  EXPECT_TRUE(read_file(tree.path("share/_uploads/moving.bin")) == content) << "the moving upload was cut";
}

// A download the test reads: how much of it came, and whether all of that was the file's.
struct Download {
  explicit Download(std::unique_ptr<PacedClient> c, std::string const& head_rest, std::string const& file)
      : client(std::move(c)), got(head_rest.size()), intact(file.compare(0, got, head_rest) == 0) {}
  // Takes what arrived, up to `most` bytes, without waiting.
  void take(std::string const& file, std::size_t most) {
    std::string more(most, '\0');
    ssize_t const n = ::recv(client->fd(), more.data(), most, MSG_DONTWAIT);
    if (n > 0) add(file, more.substr(0, static_cast<std::size_t>(n)));
  }
  // Reads the rest as fast as it comes: true when the whole file arrived.
  bool arrives_whole(std::string const& file) {
    while (intact && got < file.size()) {
      std::string const more = client->read_some(256 * 1024, 30s);
      if (more.empty()) return false;
      add(file, more);
    }
    return intact && got == file.size();
  }

  std::unique_ptr<PacedClient> client;
  std::size_t got;
  bool intact;

 private:
  void add(std::string const& file, std::string const& more) {
    intact = intact && file.compare(got, more.size(), more) == 0;
    got += more.size();
  }
};

// The descriptors process `pid` holds open on `file`.
std::size_t descriptors_on(int pid, fs::path const& file) {
  std::size_t n = 0;
  std::error_code ec;
  auto const target = fs::canonical(file);
  for (auto const& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    n += fs::read_symlink(fd.path(), ec) == target ? 1 : 0;
  return n;
}

// Slow downloads, far more than the descriptors allow each a socket and a file: each is answered
// with its file or "busy, try again", never "not found"; so is a visitor connected before them
// and a new one. The downloads are read a little at a time, well above the lowest rate, so that
// none ever has to give way nor ends for hours: a visitor is answered while every one of them
// still holds its file, and they go on.
TEST(ConnectionLimits, BusyDownloadsKeepTheirDescriptors) {
  if (!fs::exists(driver_path())) GTEST_SKIP() << "build vantorel-serve-folder first";
  ChildShare share;
  std::string const& big = share.big;
  FewDescriptorServer server(share.folder, share.errors);
  ASSERT_NE(server.port(), 0);
  auto answered_rightly = [](std::string const& head) {
    return head.find(" 200 ") != std::string::npos ||
           (head.find(" 503 ") != std::string::npos && head.find("retry-after: ") != std::string::npos);
  };
  PacedClient early;
  ASSERT_TRUE(early.connect(server.port()));

  std::mutex mutex;
  std::vector<Download> downloads;  // guarded by mutex
  std::atomic<bool> reading{true};
  // About 5 KB a second each: five times the lowest rate, and half an hour for the whole file.
  std::thread reader([&] {
    while (reading) {
      {
        std::lock_guard const lock(mutex);
        for (auto& d : downloads) d.take(big, 512);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  struct StopReading {
    std::atomic<bool>& reading;
    std::thread& reader;
    ~StopReading() {
      reading = false;
      if (reader.joinable()) reader.join();
    }
  } stop_reading{reading, reader};
  for (int i = 0; i < 150; ++i) {
    auto d = std::make_unique<PacedClient>(32 * 1024);
    ASSERT_TRUE(d->connect(server.port()));
    d->send(get("/big.bin"));
    auto [head, body] = d->read_head();
    ASSERT_TRUE(answered_rightly(head)) << "download " << i << ": " << head;
    if (head.find(" 200 ") == std::string::npos) continue;
    std::lock_guard const lock(mutex);
    downloads.emplace_back(std::move(d), body, big);
  }
  EXPECT_GT(downloads.size(), 50u);

  early.send(get("/a.txt"));
  auto const early_head = early.read_head().first;
  EXPECT_TRUE(answered_rightly(early_head)) << "a connected visitor: " << early_head;
  PacedClient visitor;
  ASSERT_TRUE(visitor.connect(server.port()));
  visitor.send(get("/a.txt"));
  // A hang guard only: a visitor that waits for a download to give way or end waits for hours.
  EXPECT_TRUE(eventually([&] { return visitor.readable(); }, 2min)) << "a new visitor was kept waiting";
  auto const head = visitor.read_head().first;
  EXPECT_TRUE(answered_rightly(head)) << "a new visitor: " << head;

  EXPECT_EQ(descriptors_on(server.pid(), share.folder / "big.bin"), downloads.size()) << "a download gave way";

  reading = false;
  reader.join();
  EXPECT_TRUE(downloads.back().arrives_whole(big)) << "a download in progress was cut at " << downloads.back().got;
}

}  // namespace
}  // namespace vt::test
