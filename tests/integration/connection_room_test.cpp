// Who gives way when room runs out, and what each request really holds: slow readers, the
// descriptors of every kind of request counted against the process's own, and uploads that
// trickle while browsers come and go. Over real loopback sockets, with what browsers send.
#include "core/byte_budget.hpp"
#include "integration/big_picture.hpp"
#include "integration/live_server.hpp"
#include "integration/paced_client.hpp"
#include "integration/upload_client.hpp"
#include "server/connection/connection_table.hpp"
#include "server/upload/upload_common.hpp"
#include "support/browser_headers.hpp"
#include "support/eventually.hpp"
#include "support/folder_entries.hpp"
#include "support/page_cache.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

server::ConnectionTable::Counts counts_of(LiveServer& server) { return server.handle().connections->counts(); }

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// True while the process holds a file or folder below `folder` open: the job of a request that
// has ended (a picture's decoding, given up on a loaded machine) may still hold one.
bool holds_open_below(fs::path const& folder) {
  std::string const below = folder.string() + "/";
  for (auto const& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if ((fs::read_symlink(entry.path(), ec).string() + "/").starts_with(below)) return true;
  }
  return false;
}

// Reads what the server sends until it ends the stream or sends nothing for `limit`.
std::string read_rest(PacedClient& client, std::string body, std::size_t total, std::chrono::milliseconds limit = 5s) {
  client.read_to(body, total, limit);
  return body;
}

// A download whose client reads nothing after the reply's head: the server waits for room.
std::unique_ptr<PacedClient> stalled_download(std::uint16_t port, std::string const& target, std::string& body) {
  auto client = std::make_unique<PacedClient>(16 * 1024);
  if (!client->connect(port)) return nullptr;
  client->send(browser_request("GET", target));
  auto [head, rest] = client->read_head();
  if (head.find(" 200 ") == std::string::npos) return nullptr;
  body = std::move(rest);
  return client;
}

// Reads what each client is sent until the server ends the stream or sends nothing for a long
// while, all at once, so no download waits for another to be read.
std::vector<std::string> read_all(std::vector<std::unique_ptr<PacedClient>>& clients, std::vector<std::string> bodies,
                                  std::size_t total) {
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < clients.size(); ++i)
    readers.emplace_back([&, i] { bodies[i] = read_rest(*clients[i], std::move(bodies[i]), total, 30s); });
  for (auto& reader : readers) reader.join();
  return bodies;
}

// With every place taken, a download that takes nothing gives way to a new visitor (which one:
// the one that waited longest, as the table's own tests show); a download read at a normal rate
// never does and arrives whole.
TEST(ConnectionRoom, SlowReadersGiveWayANormalReaderNever) {
  TempTree tree;
  std::string const big = patterned(8 * 1024 * 1024);  // far more than a socket's buffers hold
  tree.file("share/big.bin", big);
  tree.file("share/a.txt", "hello");
  IoThreads io;
  auto config = folder_config(tree.path("share"));
  config.limits.max_descriptors = 24;  // requests may take 21: ten downloads of a socket and a file
  // What a reply's first bytes earn its reader lasts at most this long.
  config.limits.pace.credit = 3s;
  // The stalled downloads wait as long as the test takes: only their pace decides here.
  config.limits.io_timeout = std::chrono::minutes(10);
  LiveServer server(io, config);

  // Takes 64 times the lowest rate in bytes, however the machine schedules it, until the test has
  // looked; then the rest as fast as it comes.
  PacedClient moving(64 * 1024);
  ASSERT_TRUE(moving.connect(server.port()));
  moving.send(browser_request("GET", "/big.bin"));
  std::atomic<bool> looked{false};
  std::string moving_body;
  std::thread reader([&] {
    auto [head, body] = moving.read_head();
    moving.read_at(body, 64 * 1024, big.size(), [&](std::size_t) { return !looked; });
    moving_body = read_rest(moving, std::move(body), big.size(), 30s);
  });

  std::vector<std::unique_ptr<PacedClient>> stalled;
  std::vector<std::string> bodies(9);
  for (auto& body : bodies) {
    stalled.push_back(stalled_download(server.port(), "/big.bin", body));
    ASSERT_TRUE(stalled.back()) << "download " << stalled.size();
  }
  EXPECT_TRUE(eventually([&] {
    auto const n = counts_of(server);
    return n.busy == 10 && n.yielding == 9;
  }, 60s)) << "the stalled downloads do not give way, or the moving one does";

  PacedClient visitor;
  ASSERT_TRUE(visitor.connect(server.port()));
  visitor.send(browser_request("GET", "/a.txt"));
  EXPECT_NE(visitor.read_head().first.find(" 200 "), std::string::npos) << "a new visitor was kept out";
  EXPECT_EQ(counts_of(server).closed_for_room, 1u);

  looked = true;
  std::size_t cut = 0;
  auto const got = read_all(stalled, std::move(bodies), big.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    cut += got[i].size() < big.size() ? 1 : 0;
    if (got[i].size() == big.size()) {
      EXPECT_TRUE(got[i] == big) << "download " << i;
    }
  }
  EXPECT_EQ(cut, 1u) << "one stalled download gives way for one visitor";
  reader.join();
  EXPECT_TRUE(moving_body == big) << "the download read at a normal rate was cut";
}

// A download read at sixteen times the lowest rate waits behind a socket buffer that holds
// minutes of it, beside one read at half that rate. Visitors come until room has run out many
// times over: the slow reader gives way, every visitor is answered, and the one at a normal
// rate keeps its place however long its socket stays full.
TEST(ConnectionRoom, AReaderAtANormalRateBehindADeepBufferKeepsItsDownload) {
  constexpr std::size_t kVisitors = 30;
  TempTree tree;
  std::string const big = patterned(12 * 1024 * 1024);
  tree.file("share/big.bin", big);
  tree.file("share/a.txt", "hello");
  IoThreads io;
  auto config = folder_config(tree.path("share"));
  config.limits.max_descriptors = 16;  // the two downloads and about a dozen idle visitors
  // Far less than the socket's buffer takes to drain at either rate.
  config.limits.pace.credit = 3s;
  config.limits.io_timeout = std::chrono::minutes(10);  // only the pace decides here
  LiveServer server(io, config);

  struct Reader {
    explicit Reader(std::size_t rate) : rate(rate) {}
    std::size_t const rate;
    PacedClient client{16 * 1024};
    std::string body;
    std::atomic<std::size_t> read{0};
  };
  Reader normal(16 * 1024), slow(512);
  std::atomic<bool> pressed{false};
  std::vector<std::thread> threads;
  for (Reader* r : {&normal, &slow}) {
    ASSERT_TRUE(r->client.connect(server.port()));
    r->client.send(browser_request("GET", "/big.bin"));
    threads.emplace_back([&, r] {
      auto [head, body] = r->client.read_head();
      r->client.read_at(body, r->rate, big.size(), [&](std::size_t n) {
        r->read = n;
        return !pressed;
      });
      r->body = read_rest(r->client, std::move(body), big.size(), 30s);
    });
  }
  // The normal reader has read for longer than grace and credit, in its own bytes, by the time
  // the slow one is behind.
  EXPECT_TRUE(eventually([&] {
    auto const n = counts_of(server);
    return normal.read >= 96 * 1024 && n.busy == 2 && n.yielding == 1;
  }, 60s)) << "read " << normal.read << ", busy " << counts_of(server).busy << ", behind "
           << counts_of(server).yielding;

  std::vector<std::unique_ptr<PacedClient>> visitors;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < kVisitors; ++i) {
    visitors.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(visitors.back()->connect(server.port()));
    visitors.back()->send(browser_request("GET", "/a.txt", true));
    answered += visitors.back()->read_head().first.find(" 200 ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(answered, kVisitors) << "visitors were kept out";
  EXPECT_GE(counts_of(server).closed_for_room, 2u) << "room ran out too seldom to show anything";

  pressed = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(normal.body == big) << "the download at a normal rate ended at " << normal.body.size();
  EXPECT_LT(slow.body.size(), big.size()) << "the reader below the rate kept its place";
}

// The descriptors the table counts for each kind of request in progress, against those the
// process really has open: never fewer, and for a download, an upload and a chunk exactly as many.
TEST(ConnectionRoom, EachRequestKindCountsTheDescriptorsItHolds) {
  TempTree tree;
  std::string const big = patterned(24 * 1024 * 1024);
  tree.file("share/big.bin", big);
  tree.file("share/cached.bin", patterned(4 * 1024 * 1024));
  for (int i = 0; i < 3000; ++i) tree.file("share/many/entry-with-a-longish-name-" + std::to_string(i) + ".txt", "x");
  for (int i = 0; i < 64; ++i)
    tree.file("share/packed/d" + std::to_string(i % 4) + "/part-" + std::to_string(i) + ".bin", pattern_bytes(256 * 1024, i));
  write_blank_grey_png(tree.path("share/huge.png"), 12000, 12000);
  ScopedEnv env("XDG_DATA_HOME", tree.folder("data").string());
  IoThreads io;
  auto config = folder_config(tree.path("share"));
  config.allow_uploads = true;
  config.allow_zip = true;
  LiveServer server(io, config);

  struct Kind {
    char const* name;
    std::string request;
    bool exact;  // caught while it holds all it may, for as long as the test looks
  };
  std::string const body_start = std::string(64 * 1024, 'u');
  std::vector<Kind> const kinds{
      {"a file the page cache holds", browser_request("GET", "/cached.bin"), true},
      {"a download on the pool", browser_request("GET", "/big.bin"), true},
      {"a listing", browser_request("GET", "/many/"), false},
      {"a thumbnail", browser_request("GET", "/__thumb?path=huge.png&box=240"), true},
      {"an archive", browser_request("GET", "/__zip?path=packed"), false},
      {"a whole upload",
       "POST /__upload?name=whole.bin HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines() + "content-length: 4000000\r\n\r\n" + body_start,
       true},
      {"a chunk",
       "POST " + chunk_target("counted-chunk", 0, 4000000) + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines() +
           "content-length: 4000000\r\n\r\n" + body_start,
       true},
  };
  // Each kind once, whole, so that whatever the server makes on first use is there before counting.
  for (auto const& kind : kinds)
    if (kind.request.starts_with("GET ")) send_raw(server.port(), kind.request, 10s);
  ASSERT_EQ(post(server.port(), "/__upload?name=first.bin", "x").status, 200);
  ASSERT_EQ(post(server.port(), chunk_target("first-chunk", 0, 1, "first-chunk.bin"), "x").status, 200);
  // Nothing of the share open, by a request or a job it left: what is open now stays open.
  auto const settled = [&] { return eventually([&] { return !holds_open_below(tree.path("share")); }, 60s); };
  ASSERT_TRUE(eventually([&] {
    return counts_of(server).connections == 0 && server.state().zip_permits->try_acquire().has_value();
  }));
  ASSERT_TRUE(settled());
  std::size_t const baseline = open_descriptors();

  for (auto const& [name, bytes, exact] : kinds) {
    SCOPED_TRACE(name);
    drop_cached_pages(tree.path("share/big.bin"));
    // A thumbnail made before is kept in memory: a new modification time makes it again.
    fs::last_write_time(tree.path("share/huge.png"), fs::last_write_time(tree.path("share/huge.png")) + 2s);
    auto client = std::make_unique<PacedClient>(16 * 1024);
    ASSERT_TRUE(client->connect(server.port()));
    client->send(bytes);
    ASSERT_TRUE(eventually([&] { return counts_of(server).busy == 1; })) << client->read_head().first;
    std::size_t over = 0;
    bool met = false;
    // The client's own socket is open in this process too. Watched until the reply begins (an
    // archive's or a thumbnail's after its work), for an upload until its body waits: where the
    // count must be met, as long as a loaded machine takes to get there.
    auto held = [&] { return open_descriptors() - baseline - 1; };
    eventually([&] {
      std::size_t const actual = held();
      std::size_t const counted = counts_of(server).descriptors;
      over = std::max(over, actual > counted ? actual - counted : 0);
      met = met || actual == counted;
      return met && (!bytes.starts_with("GET ") || client->readable());
    }, exact ? 2min : 5s);
    EXPECT_EQ(over, 0u) << "the request holds more than it counts";
    if (exact) {
      EXPECT_TRUE(met) << "counted " << counts_of(server).descriptors << ", open " << held();
    }
    client.reset();
    ASSERT_TRUE(eventually([&] { return counts_of(server).connections == 0; }));
    // An archive's permit comes back once its folder is gone, a moment after its connection.
    ASSERT_TRUE(eventually([&] { return server.state().zip_permits->try_acquire().has_value(); }));
    ASSERT_TRUE(settled());
  }
}

std::size_t count_readable(std::vector<std::unique_ptr<PacedClient>> const& clients) {
  auto const readable = [](auto const& c) { return c->readable(); };
  return static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), readable));
}

// Uploads whose bytes trickle hold only what they sent; a browser with a large
// cookie is answered among them while every one of them keeps its place, and an honest upload
// goes through whole.
TEST(ConnectionRoom, TricklingUploadsHoldWhatTheySentAndKeepNoBrowserOut) {
  constexpr std::size_t kTricklers = 60;  // within the descriptors of a test process
  TempTree tree;
  tree.file("share/a.txt", "hello");
  ScopedEnv env("XDG_DATA_HOME", tree.folder("data").string());
  IoThreads io;
  auto config = folder_config(tree.path("share"));
  config.allow_uploads = true;
  // No trickler ever gives way or times out: a browser let in only once one of them left would
  // wait forever.
  config.limits.pace = {.grace = std::chrono::hours(1), .min_rate = 1, .credit = std::chrono::hours(1)};
  config.limits.io_timeout = std::chrono::hours(1);
  LiveServer server(io, config);

  // Each sends its first bytes at once, as a browser does, then a piece now and then.
  std::string const piece(6 * 1024, 't');
  std::vector<std::unique_ptr<PacedClient>> tricklers;
  for (std::size_t i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<PacedClient>());
    ASSERT_TRUE(tricklers.back()->connect(server.port()));
    tricklers.back()->send("POST /__upload?name=t" + std::to_string(i) + ".bin HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines() +
                           "content-length: 10000000\r\n\r\n" + piece);
  }
  ASSERT_TRUE(eventually([&] { return counts_of(server).busy == kTricklers; }));
  for (auto const& t : tricklers) t->send(piece);
  EXPECT_TRUE(eventually([&] { return bulk_buffer_budget()->in_use() > 0; }));
  EXPECT_LE(bulk_buffer_budget()->in_use(), kTricklers * 2 * piece.size())
      << "uploads hold more than the bytes they sent";

  PacedClient browser;
  ASSERT_TRUE(browser.connect(server.port()));
  browser.send("GET /a.txt HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines("session=" + std::string(6000, 'c')) +
               "\r\n");
  // A hang guard only: kept out, the browser is never answered.
  ASSERT_TRUE(eventually([&] { return browser.readable(); }, 2min)) << "a browser was kept out";
  EXPECT_NE(browser.read_head().first.find(" 200 "), std::string::npos) << "a browser was kept out";
  EXPECT_EQ(counts_of(server).closed_for_room, 0u) << "the browser was let in by closing another";
  EXPECT_EQ(count_readable(tricklers), 0u) << "an upload was answered or closed for the browser";
  EXPECT_TRUE(eventually([&] { return counts_of(server).busy == kTricklers; })) << "uploads ended while the browser was served";

  std::string const honest = pattern_bytes(8 * 1024 * 1024);
  EXPECT_EQ(post(server.port(), "/__upload?name=honest.bin", honest).status, 200);
  EXPECT_TRUE(read_file(tree.path("share/_uploads/honest.bin")) == honest);
}

// A chunk's request as a browser sends it, its body to follow.
std::string chunk_head(std::string const& target, std::size_t length) {
  return "POST " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + browser_header_lines() +
         "content-length: " + std::to_string(length) + "\r\n\r\n";
}

// A server that takes uploads into a share holding "a.txt", at a small descriptor cap.
struct SmallUploadServer {
  explicit SmallUploadServer(std::size_t descriptors)
      : env("XDG_DATA_HOME", tree.folder("data").string()), server(io, config(descriptors)) {}

  server::ServerConfig config(std::size_t descriptors) {
    tree.file("share/a.txt", "hello");
    auto config = folder_config(tree.path("share"));
    config.allow_uploads = true;
    config.limits.max_descriptors = descriptors;
    return config;
  }
  // `n` more clients connected, none sending.
  void connect(std::vector<std::unique_ptr<PacedClient>>& clients, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<PacedClient>());
      ASSERT_TRUE(clients.back()->connect(server.port()));
    }
  }
  // `writer` sends the first bytes of `content`, a piece of `target`, and waits until it owns the
  // upload: until its part file is made, a retry would take the upload in its place.
  void begin_chunk(PacedClient& writer, std::string const& target, std::string const& content) {
    ASSERT_TRUE(writer.connect(server.port()));
    writer.send(chunk_head(target, content.size()) + content.substr(0, 5));
    auto const part_made = [&] {
      auto const entries = entries_below(tree.path("share"));
      return std::any_of(entries.begin(), entries.end(), [](auto const& e) { return e.ends_with(".part"); });
    };
    ASSERT_TRUE(eventually([&] { return counts_of(server).busy == 1 && part_made(); }));
  }
  // A browser's page request comes, and the head of its answer.
  std::string browser_visit() {
    PacedClient browser;
    if (!browser.connect(server.port())) return "not connected";
    browser.send(browser_request("GET", "/a.txt"));
    return browser.read_head().first;
  }

  TempTree tree;
  ScopedEnv env;
  IoThreads io;
  LiveServer server;
};

// Chunks sent again while their upload's chunk still arrives wait for it holding only their
// sockets, and give way before any other connection, idle ones that waited longer included: with
// every descriptor taken, browsers are answered. The chunk in flight goes on, and the retries still
// waiting are answered when it ends and closed, their bodies never waited for.
TEST(ConnectionRoom, ChunksWaitingForTheirTurnGiveWayFirst) {
  constexpr std::size_t kLength = 64 * 1024;
  constexpr std::size_t kWaiting = 24;
  SmallUploadServer s(48);
  auto const offered = [&](std::uint64_t n) { return eventually([&] { return counts_of(s.server).offered == n; }); };

  // Idle connections that wait longer than any chunk.
  std::vector<std::unique_ptr<PacedClient>> idle;
  s.connect(idle, 10);
  ASSERT_TRUE(offered(10));
  std::string const target = chunk_target("waited-for", 0, 2 * kLength, "waited.bin");
  std::string const content = patterned(kLength);
  PacedClient writer;
  ASSERT_NO_FATAL_FAILURE(s.begin_chunk(writer, target, content));
  // Each retry sends its head alone, and waits holding its socket only.
  std::vector<std::unique_ptr<PacedClient>> retries;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    s.connect(retries, 1);
    retries.back()->send(chunk_head(target, kLength));
    ASSERT_TRUE(eventually([&] {
      auto const n = counts_of(s.server);
      return n.busy == i + 2 && n.descriptors == n.connections + server::kUploadFilesHeld;
    })) << "retry " << i << " holds more than its socket, counted " << counts_of(s.server).descriptors;
  }
  // Every descriptor taken: 45 sockets, and the files of the chunk in flight.
  s.connect(idle, 10);
  ASSERT_TRUE(offered(10 + 1 + kWaiting + 10));

  for (int i = 0; i < 4; ++i) EXPECT_NE(s.browser_visit().find(" 200 "), std::string::npos) << "browser " << i;
  std::size_t const shed = counts_of(s.server).closed_for_room;
  EXPECT_GE(shed, 1u);
  EXPECT_TRUE(eventually([&] { return count_readable(retries) == shed; })) << "what gave way was not a waiting chunk";
  EXPECT_EQ(count_readable(idle), 0u) << "an idle connection gave way before a waiting chunk";

  writer.send(content.substr(5));
  EXPECT_NE(writer.read_head().first.find(" 200 "), std::string::npos) << "the chunk in flight was cut";
  for (auto& retry : retries) {
    auto [head, body] = retry->read_head();
    if (head.empty()) continue;  // it gave way
    // Its place in the upload is gone; or, with every descriptor taken, its files find no room.
    bool const mismatch = head.find(" 409 ") != std::string::npos;
    EXPECT_TRUE(mismatch || (head.find(" 503 ") != std::string::npos && head.find("retry-after: ") != std::string::npos))
        << head;
    retry->read_to(body, std::string::npos, 10s);
    EXPECT_TRUE(retry->closed_by_server(0ms)) << "a retry answered waits for its body";
  }
}

// A retry whose client leaves while it waits, half its body sent, ends then: its place does not
// wait for the chunk in flight to end (nor for the longest a retry may wait).
TEST(ConnectionRoom, ARetryWhoseClientLeftWhileItWaitedEnds) {
  constexpr std::size_t kLength = 64 * 1024;
  SmallUploadServer s(48);
  std::string const target = chunk_target("left-while-waiting", 0, 2 * kLength, "left.bin");
  std::string const content = patterned(kLength);
  PacedClient writer;
  ASSERT_NO_FATAL_FAILURE(s.begin_chunk(writer, target, content));

  PacedClient retry;
  ASSERT_TRUE(retry.connect(s.server.port()));
  retry.send(chunk_head(target, kLength) + content.substr(0, kLength / 2));
  ASSERT_TRUE(eventually([&] { return counts_of(s.server).busy == 2; }));
  retry.close();
  EXPECT_TRUE(eventually([&] { return counts_of(s.server).connections == 1; }, 30s))
      << "a retry whose client left kept its connection while the chunk in flight went on";

  writer.send(content.substr(5));
  EXPECT_NE(writer.read_head().first.find(" 200 "), std::string::npos);
}

// Uploads that move well above the lowest rate take only their share of the descriptors: new
// uploads past it are told to come back, and browsers are answered while they all move.
TEST(ConnectionRoom, MovingUploadsKeepNoReaderOut) {
  constexpr std::size_t kUploads = 14;  // room for 10 at this cap
  constexpr std::size_t kPiece = 4096;
  SmallUploadServer s(64);
  std::string const piece(kPiece, 'm');
  // As a browser sends it: the head and a first burst, whose bytes earn the upload its time until
  // every upload has begun and all move.
  std::string const burst(8 * kPiece, 'b');

  std::vector<std::unique_ptr<PacedClient>> moving;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < kUploads; ++i) {
    auto client = std::make_unique<PacedClient>();
    ASSERT_TRUE(client->connect(s.server.port()));
    client->send(chunk_head("/__upload?name=m" + std::to_string(i) + ".bin", 100'000'000) + burst);
    ASSERT_TRUE(eventually([&] { return client->readable() || counts_of(s.server).busy == moving.size() + 1; }));
    if (!client->readable()) {
      moving.push_back(std::move(client));
      continue;
    }
    auto const head = client->read_head().first;
    EXPECT_NE(head.find(" 503 "), std::string::npos) << "upload " << i << ": " << head;
    EXPECT_NE(head.find("retry-after: "), std::string::npos) << head;
    ++refused;
  }
  EXPECT_GE(moving.size(), 8u);
  EXPECT_GE(refused, 1u) << "uploads took every descriptor requests may hold";

  // About 200 KB/s each, far above the lowest rate, for as long as the browsers come.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      for (auto const& c : moving) ::send(c->fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
  });
  for (int i = 0; i < 16; ++i) EXPECT_NE(s.browser_visit().find(" 200 "), std::string::npos) << "browser " << i;
  EXPECT_EQ(count_readable(moving), 0u) << "a moving upload gave way, or was answered";
  done = true;
  sender.join();
}

}  // namespace
}  // namespace vt::test
