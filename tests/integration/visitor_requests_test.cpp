// Visitor requests over real HTTP: routing order, file replies, refusals, and the gate.
#include "integration/live_server.hpp"
#include "platform/file.hpp"
#include "support/page_cache.hpp"
#include "support/settled_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using server::ServerConfig;

std::string thousand_bytes() {
  std::string s(1000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class VisitorRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("doc.txt", thousand_bytes());
    tree.file("empty.bin", "");
    tree.file("page.HTML", "<p>hi</p>");
    tree.file("sub/inner.txt", "inner");
    tree.file("__zip", "a file named like a route");
  }
  LiveServer& serve(ServerConfig config = {}) {
    if (config.folder.empty()) config.folder = tree.root();
    server.emplace(io, std::move(config));
    return *server;
  }
  std::uint16_t port() const { return server->port(); }
  server::ShareStats const& stats() { return *server->state().stats; }

  IoThreads io;
  TempTree tree;
  std::optional<LiveServer> server;
};

TEST_F(VisitorRequests, OtherMethodsAreRefusedBeforeAnythingElse) {
  ServerConfig c;
  c.access_code = "123456";
  serve(c);
  for (char const* method : {"PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
    SCOPED_TRACE(method);
    auto r = request(port(), method, "/__upload");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "405 Method Not Allowed");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(stats().views + stats().downloads, 0u);
}

TEST_F(VisitorRequests, FilesComeWholeOrAsOneRange) {
  serve();
  auto whole = request(port(), "GET", "/doc.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, thousand_bytes());
  std::vector<std::pair<std::string, std::string>> const expected_headers = {
      {"content-type", "text/plain"}, {"accept-ranges", "bytes"}, {"content-length", "1000"}, {"cache-control", "no-store"}};
  EXPECT_EQ(std::vector(whole.headers.begin(), whole.headers.begin() + 4), expected_headers);

  auto part = request(port(), "GET", "/doc.txt", "range: bytes=-10\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, thousand_bytes().substr(990));
  EXPECT_EQ(part.header("content-range"), "bytes 990-999/1000");
  EXPECT_EQ(part.header("content-length"), "10");

  auto bad = request(port(), "GET", "/doc.txt", "range: bytes=1000-\r\n");
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.body, "416 Range Not Satisfiable");
  EXPECT_EQ(bad.header("content-range"), "bytes */1000");
  EXPECT_FALSE(bad.header("accept-ranges"));

  auto head = request(port(), "HEAD", "/doc.txt", "range: bytes=0-99\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");

  auto post = request(port(), "POST", "/doc.txt", "range: bytes=0-99\r\n", "ignored body");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body.size(), 1000u);

  auto empty = request(port(), "GET", "/empty.bin");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("content-length"), "0");
  EXPECT_EQ(request(port(), "GET", "/empty.bin", "range: bytes=0-\r\n").header("content-range"), "bytes */0");

  EXPECT_EQ(request(port(), "GET", "/page.HTML").header("content-type"), "text/html");
  // GET and POST count downloads (the 416s included); HEAD does not.
  EXPECT_EQ(stats().downloads.load(), 7u);
}

// A small file answered from memory answers exactly as the file read from disk did, and a change
// to the file is served at once.
TEST_F(VisitorRequests, SmallFilesKeptInMemoryAnswerAsTheFileOnDisk) {
  serve();
  fs::path const doc = tree.path("doc.txt");
  if (!copies_kept_beside(doc)) GTEST_SKIP() << kNoCopiesKept;
  // Only a file unchanged for a moment is kept.
  ASSERT_TRUE(eventually_settled(doc, server::SmallFileCache::kSettle));

  struct Ask {
    char const* method;
    char const* headers;
  };
  // Only the last, a whole file read, keeps a copy.
  Ask const asks[] = {{"GET", "range: bytes=-10\r\n"},
                      {"GET", "range: bytes=5-9\r\n"},
                      {"GET", "range: bytes=1000-\r\n"},
                      {"HEAD", ""},
                      {"GET", ""}};
  std::vector<RawResponse> from_disk;
  for (auto const& ask : asks) {
    EXPECT_EQ(server->state().small_files.bytes_held(), 0u);
    from_disk.push_back(request(port(), ask.method, "/doc.txt", ask.headers));
  }
  ASSERT_GT(server->state().small_files.bytes_held(), 0u);
  for (std::size_t i = 0; i < std::size(asks); ++i) {
    SCOPED_TRACE(std::string(asks[i].method) + " " + asks[i].headers);
    RawResponse const kept = request(port(), asks[i].method, "/doc.txt", asks[i].headers);
    EXPECT_EQ(kept.status, from_disk[i].status);
    EXPECT_EQ(kept.headers, from_disk[i].headers);
    EXPECT_EQ(kept.body, from_disk[i].body);
  }
  EXPECT_EQ(stats().downloads.load(), 8u);

  std::string changed = thousand_bytes();
  changed[500] = '!';
  {
    std::fstream out(doc, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(500);
    out.put('!');
  }
  EXPECT_EQ(request(port(), "GET", "/doc.txt").body, changed);
  EXPECT_EQ(request(port(), "GET", "/doc.txt", "range: bytes=500-500\r\n").body, "!");
}

TEST_F(VisitorRequests, LargeFilesStreamIntact) {
  std::string big(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  tree.file("big.bin", big);
  serve();
  auto r = request(port(), "GET", "/big.bin");
  EXPECT_EQ(r.body, big);
  auto tail = request(port(), "GET", "/big.bin", "range: bytes=300000-\r\n");
  EXPECT_EQ(tail.body, big.substr(300000));
}

// Drops a file's pages from the page cache; false where they stay.
bool evict_from_page_cache(fs::path const& path) {
  drop_cached_pages(path);
  auto file = platform::File::open_read(path);
  return file && !file->is_cached(0, file->info().size);
}

// Every way a file body leaves arrives byte for byte, whole and as a range across the sizes the
// server sends in: from the page cache, from the disk through the blocking pool, and through
// buffers as on a file system that cannot hand pages to a socket.
TEST_F(VisitorRequests, LargeFilesArriveWholeEveryWay) {
  std::string content(3 * 1024 * 1024 + 4097, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 0x9E3779B1u) >> 13);
  fs::path const file = tree.file("big.bin", content);
  struct Way {
    char const* name;
    bool buffered;
    bool from_disk;
  };
  for (Way const way : {Way{"page cache", false, false}, Way{"buffers", true, false}, Way{"disk", false, true}}) {
    SCOPED_TRACE(way.name);
    ServerConfig config;
    config.limits.buffered_file_bodies = way.buffered;
    serve(config);
    if (way.from_disk && !evict_from_page_cache(file)) GTEST_SKIP() << "this file system keeps every page in memory";
    EXPECT_TRUE(request(port(), "GET", "/big.bin").body == content);
    if (way.from_disk) evict_from_page_cache(file);
    auto const part = request(port(), "GET", "/big.bin", "range: bytes=65000-2200000\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == content.substr(65000, 2200000 - 65000 + 1));
  }
}

TEST_F(VisitorRequests, PathsOutsideTheFolderAreRefused) {
  auto const outside = tree.root().parent_path() / (tree.root().filename().string() + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  tree.link("escape", outside);
  tree.link("inside-link", tree.path("sub"));
  serve();
  for (char const* target : {"/../doc.txt", "/sub/../doc.txt", "/%2e%2e/doc.txt", "/sub%2F..%2F..%2Fx",
                             "/sub\\inner.txt", "/sub%5Cinner.txt", "/doc.txt%00", "/escape/secret.txt", "/con",
                             "/CON.txt", "/sub/a:b", "/doc.txt.", "/./doc.txt"}) {
    SCOPED_TRACE(target);
    auto r = request(port(), "GET", target);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "403 Forbidden");
  }
  EXPECT_EQ(request(port(), "GET", "/inside-link/inner.txt").body, "inner");
  EXPECT_EQ(request(port(), "GET", "//sub//inner.txt").body, "inner");
  EXPECT_EQ(request(port(), "GET", "/missing.txt").body, "404 Not Found");
  fs::remove_all(outside);
}

TEST_F(VisitorRequests, ReservedRoutesMatchTheExactDecodedPath) {
  serve();
  // The route answers (ZIP is off here), whatever the folder holds under that name.
  auto const zip = request(port(), "GET", "/__zip");
  EXPECT_NE(zip.body, "a file named like a route");
  auto const encoded = request(port(), "GET", "/%5F%5Fzip");
  EXPECT_EQ(encoded.status, zip.status);
  EXPECT_EQ(encoded.body, zip.body);
  EXPECT_EQ(request(port(), "GET", "//__zip").body, "a file named like a route");
  EXPECT_EQ(request(port(), "GET", "/__zip/").body, "a file named like a route");
  EXPECT_EQ(request(port(), "GET", "/__ZIP").status, 404);
  EXPECT_EQ(request(port(), "POST", "/__auth").body, "404 Not Found");  // no gate: an ordinary path
}

TEST_F(VisitorRequests, AVanishedFolderAnswersInTheVisitorsLanguage) {
  TempTree other;
  other.file("x.txt", "x");
  ServerConfig c;
  c.folder = other.root() / "share";
  fs::create_directories(c.folder);
  serve(c);
  fs::remove_all(c.folder);
  for (char const* target : {"/", "/x.txt", "/__zip"}) {
    SCOPED_TRACE(target);
    auto r = request(port(), "GET", target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "The sender moved or deleted this folder, so it cannot be shared right now.");
  }
}

TEST_F(VisitorRequests, WebsiteModeServesPagesAndItsOwnNotFound) {
  tree.file("index.html", "<h1>home</h1>");
  tree.folder("no index");
  ServerConfig c;
  c.website = true;
  serve(c);
  auto home = request(port(), "GET", "/");
  EXPECT_EQ(home.body, "<h1>home</h1>");
  EXPECT_EQ(home.header("content-type"), "text/html");
  EXPECT_EQ(request(port(), "GET", "/doc.txt").status, 200);
  for (char const* target : {"/no%20index", "/missing.html"}) {
    auto r = request(port(), "GET", target, "accept-language: de\r\n");
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body, "404 Not Found");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(stats().views.load(), 2u);
  EXPECT_EQ(stats().downloads.load(), 0u);
}

TEST_F(VisitorRequests, OnlyRegularFilesAreServed) {
  auto const fifo = tree.path("pipe.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  serve();
  auto r = request(port(), "GET", "/pipe.jpg");
  EXPECT_EQ(r.status, 404);
}

TEST_F(VisitorRequests, ListingsCountViewsHeadIncluded) {
  serve();
  EXPECT_EQ(request(port(), "GET", "/sub/").status, 200);
  EXPECT_EQ(request(port(), "HEAD", "/sub").status, 200);
  EXPECT_EQ(request(port(), "HEAD", "/doc.txt").status, 200);
  EXPECT_EQ(stats().views.load(), 2u);
  EXPECT_EQ(stats().downloads.load(), 0u);
}

// Sends `request`, reads the first bytes of its reply and hangs up: a visitor who leaves half-way.
std::string leave_after_first_bytes(std::uint16_t port, std::string const& request) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string first(16 * 1024, '\0');
  first.resize(socket.read_some(asio::buffer(first)));
  return first;
}

// A listing far larger than what the server makes at a time: the length it announces is the page
// it sends, so the next reply on the same connection starts where it should; HEAD announces the
// same length; a visitor who leaves half-way harms nobody.
TEST_F(VisitorRequests, LargeListingsAreFramedByTheirLength) {
  for (int i = 0; i < 4000; ++i) tree.file("many/entry " + std::to_string(i) + " <&>.txt", "x");
  serve();
  std::string const get = "GET /many/ HTTP/1.1\r\nhost: x\r\n\r\n";
  std::string const both = send_raw(port(), get + "GET /doc.txt HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
  RawResponse const page = parse_response(both);
  ASSERT_EQ(page.status, 200);
  EXPECT_GT(page.body.size(), 1'000'000u);
  EXPECT_TRUE(page.body.ends_with("</body></html>"));
  EXPECT_EQ(page.header("content-length"), std::to_string(page.body.size()));
  std::size_t const next = both.find("\r\n\r\n") + 4 + page.body.size();
  RawResponse const after = parse_response(both.substr(next));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, thousand_bytes());

  auto head = request(port(), "HEAD", "/many/");
  EXPECT_EQ(head.header("content-length"), std::to_string(page.body.size()));
  EXPECT_TRUE(head.body.empty());

  std::string const cut = leave_after_first_bytes(port(), get);
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 200 ")) << cut.substr(0, 100);
  EXPECT_EQ(request(port(), "GET", "/many/").body, page.body);
}

// Sends `pieces` one after another with a pause between them, then reads until the server closes.
std::string send_in_pieces(std::uint16_t port, std::vector<std::string> const& pieces) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  socket.set_option(asio::ip::tcp::no_delay(true));
  for (std::string const& piece : pieces) {
    asio::write(socket, asio::buffer(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  while (!ec) out.append(buf, socket.read_some(asio::buffer(buf), ec));
  return out;
}

// However a request's bytes are cut into writes, around the first read of a waiting connection
// and past it, each request gets its reply, in order.
TEST_F(VisitorRequests, RequestsAreReadWholeHoweverTheirBytesAreSplit) {
  serve();
  std::string const pad = "x-pad: " + std::string(1000, 'p') + "\r\n";
  std::string const keep = "GET /sub/inner.txt HTTP/1.1\r\nhost: x\r\n" + pad + "\r\n";
  std::string const last = "GET /doc.txt HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
  std::string const both = keep + last;
  for (std::size_t cut : {std::size_t{1}, std::size_t{20}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                          keep.size() - 2, keep.size(), keep.size() + 7}) {
    SCOPED_TRACE(cut);
    std::string const out = send_in_pieces(port(), {both.substr(0, cut), both.substr(cut)});
    RawResponse const first = parse_response(out);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "inner");
    std::size_t const next = out.find("\r\n\r\n") + 4 + first.body.size();
    RawResponse const second = parse_response(out.substr(std::min(next, out.size())));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, thousand_bytes());
  }
}

// A link is served as its target: the target's name gives the type (so a link named .txt to a
// page is still sandboxed), and a website folder's index.html that leads out is no page.
TEST_F(VisitorRequests, LinksAreServedAsTheirTargets) {
  TempTree outside;
  outside.file("secret.html", "secret");
  tree.link("notes.txt", "page.HTML");
  tree.link("site/index.html", outside.path("secret.html"));
  serve();
  auto notes = request(port(), "GET", "/notes.txt");
  EXPECT_EQ(notes.body, "<p>hi</p>");
  EXPECT_EQ(notes.header("content-type"), "text/html");
  EXPECT_EQ(notes.header("content-security-policy"), "sandbox");
  server.reset();

  ServerConfig c;
  c.website = true;
  serve(c);
  auto site = request(port(), "GET", "/site");
  EXPECT_EQ(site.status, 404);
  EXPECT_EQ(site.body, "This page does not exist.");
}

}  // namespace
}  // namespace vt::test
