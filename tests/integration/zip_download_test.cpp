// Folder downloads over real HTTP: the order of refusals, the archive reply, limits, the two
// permits and who gives one up, and the temporary folders that must be gone once a download ends
// or is dropped.
#include "integration/live_server.hpp"
#include "integration/paced_client.hpp"
#include "server/connection/connection_table.hpp"
#include "server/zip_archive_parse.hpp"
#include "server/zip_test_tools.hpp"
#include "support/browser_headers.hpp"
#include "support/eventually.hpp"
#include "support/no_beneath_lookup.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// A download that reads only the reply's header and then stops reading, so the server's
// writes stall and the download stays in progress until the socket is closed.
class StalledDownload {
 public:
  StalledDownload(std::uint16_t port, std::string const& target) : socket_(ioc_) {
    socket_.open(tcp::v4());
    socket_.set_option(asio::socket_base::receive_buffer_size(4096));
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(socket_, asio::buffer("GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n"));
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && asio::read(socket_, asio::buffer(&c, 1)) == 1) head += c;
    status = parse_response(head, true).status;
  }
  void drop() { socket_.close(); }

  int status = 0;

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
};

// How a download's client takes its archive after the reply's head.
enum class Reading { not_at_all, a_few_bytes_now_and_then, at_a_normal_pace };

// A browser's download of an archive, read at its own pace on a thread of its own until the test
// has looked; then it takes the rest as fast as it comes.
class PacedDownload {
 public:
  PacedDownload(std::uint16_t port, std::string const& target) : client_(16 * 1024) {
    if (client_.connect(port)) client_.send(browser_request("GET", target));
  }
  ~PacedDownload() { rest(); }

  // Reads the reply's head, then the body at the pace of `reading`. The head comes once the
  // archive is built: many seconds on a loaded machine under the sanitizers, so only a failing
  // run waits its limit out.
  void begin(Reading reading) {
    std::string got;
    std::size_t end = std::string::npos;
    while ((end = got.find("\r\n\r\n")) == std::string::npos) {
      std::string const more = client_.read_some(4096, std::chrono::minutes(3));
      if (more.empty()) return;
      got += more;
    }
    auto const response = parse_response(got.substr(0, end + 4), true);
    status = response.status;
    length = std::stoull(response.header("content-length").value_or("0"));
    body_ = got.substr(end + 4);
    reader_ = std::thread([this, reading] { read_at(reading); });
  }
  // What arrived in all: the whole archive, unless the server ended the download first.
  std::string const& rest() {
    if (!reader_.joinable()) return body_;
    looked_ = true;
    reader_.join();
    client_.read_to(body_, length, 10s);
    return body_;
  }

  int status = 0;
  std::size_t length = 0;

 private:
  void read_at(Reading reading) {
    // 400 KiB/s keeps a 12 MiB archive's reply going for tens of seconds; 640 B/s is below the floor.
    std::size_t const piece = reading == Reading::at_a_normal_pace ? 8 * 1024 : 64;
    while (reading != Reading::not_at_all && !looked_ && body_.size() < length) {
      body_ += client_.read_some(piece);
      std::this_thread::sleep_for(reading == Reading::at_a_normal_pace ? 20ms : 100ms);
    }
  }

  PacedClient client_;
  std::string body_;
  std::atomic<bool> looked_{false};
  std::thread reader_;
};

class ZipDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    share = tree.folder("Photos");
    tree.file("Photos/notes.txt", "some notes");
    tree.file("Photos/sub/inner.txt", "inner");
    tree.folder("Photos/empty");
    tree.file("Photos/.hidden", "hidden");
    tree.file("Photos/.git/config", "hidden folder");
    tree.link("Photos/link-to-file", tree.path("Photos/notes.txt"));
    tree.link("Photos/link-to-folder", tree.path("Photos/sub"));
    ASSERT_EQ(::mkfifo(tree.path("Photos/a-fifo").c_str(), 0600), 0);
  }

  LiveServer& serve(bool allow_zip = true, server::SessionLimits limits = {}) {
    server::ServerConfig config;
    config.folder = share;
    config.allow_zip = allow_zip;
    config.limits = std::move(limits);
    server.emplace(io, std::move(config));
    return *server;
  }
  RawResponse get(std::string const& target, std::string const& method = "GET", std::string const& headers = {}) {
    std::string const req =
        method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n" + headers + "\r\n";
    return parse_response(send_raw(server->port(), req, 60s), method == "HEAD");
  }
  server::ShareStats const& stats() { return *server->state().stats; }
  int leftovers() const { return zip::zip_folders_in(temp); }
  std::set<std::string> entry_names(std::string const& body) {
    auto const archive = zip::parse(body);
    EXPECT_EQ(archive.error, "");
    std::set<std::string> names;
    for (auto const& e : archive.entries) names.insert(e.central.name);
    return names;
  }

  TempTree tree;
  fs::path const temp = tree.folder("tmp");
  ScopedEnv const tmpdir{"TMPDIR", temp.string()};
  ScopedEnv const data_home{"XDG_DATA_HOME", tree.folder("data").string()};
  fs::path share;
  IoThreads io;
  std::optional<LiveServer> server;
};

TEST_F(ZipDownloads, WhenNotAllowedEveryFormIsRefusedWithJson) {
  serve(false);
  for (char const* target : {"/__zip", "/__zip?path=missing", "/__zip?path=a/../b", "/__zip?path=notes.txt"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"ok":false,"error":"zip_disabled"})");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  }
}

TEST_F(ZipDownloads, RefusesPathsItCannotPack) {
  serve();
  struct Case {
    char const* target;
    int status;
    char const* body;
  };
  constexpr std::array<Case, 4> cases = {{
      {"/__zip?path=sub/../notes.txt", 403, "That location cannot be opened."},
      {"/__zip?path=sub%5Cinner.txt", 403, "That location cannot be opened."},
      {"/__zip?path=missing", 404, "That folder no longer exists."},
      {"/__zip?path=missing&lang=zh-Hans", 404, "该文件夹已不存在。"},
  }};
  for (auto const& [target, status, body] : cases) {
    SCOPED_TRACE(target);
    auto r = get(target);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(stats().zips, 0u);
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(ZipDownloads, AFileDownloadsAsItselfWithoutCounting) {
  serve();
  auto whole = get("/__zip?path=notes.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "some notes");
  EXPECT_EQ(whole.header("content-type"), "text/plain");
  auto part = get("/__zip?path=/sub/inner.txt/", "GET", "range: bytes=1-2\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "nn");
  EXPECT_EQ(stats().zips + stats().downloads, 0u);
}

TEST_F(ZipDownloads, TheWholeShareIsPackedUnderItsFolderName) {
  serve();
  std::set<std::string> const expected = {"empty/", "sub/", "notes.txt", "sub/inner.txt"};
  std::uint64_t count = 0;
  for (char const* target : {"/__zip", "/__zip?path=", "/__zip?path=/", "/__zip?path=%2F%2F&lang=de"}) {
    SCOPED_TRACE(target);
    auto r = get(target, "GET", "range: bytes=0-9\r\n");  // not looked at
    ASSERT_EQ(r.status, 200);
    std::vector<std::pair<std::string, std::string>> const headers = {
        {"content-type", "application/zip"},
        {"content-disposition", "attachment; filename=\"Photos.zip\"; filename*=UTF-8''Photos%2Ezip"},
        {"content-length", std::to_string(r.body.size())},
        {"x-content-type-options", "nosniff"},
        {"cache-control", "no-store"}};
    ASSERT_GE(r.headers.size(), headers.size());
    EXPECT_EQ(std::vector(r.headers.begin(), r.headers.begin() + 5), headers);
    EXPECT_FALSE(r.header("accept-ranges"));
    EXPECT_EQ(entry_names(r.body), expected);  // no Photos/ prefix, nothing hidden, no link, no FIFO
    EXPECT_EQ(stats().zips, ++count);
    EXPECT_TRUE(eventually([&] { return leftovers() == 0; }));
  }
}

TEST_F(ZipDownloads, ASubFolderIsNamedAfterItselfInUtf8) {
  tree.file("Photos/Ünïcode/a.txt", "a");
  serve();
  auto r = get("/__zip?path=%C3%9Cn%C3%AFcode");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-disposition"),
            "attachment; filename=\"Ünïcode.zip\"; filename*=UTF-8''%C3%9Cn%C3%AFcode%2Ezip");
  EXPECT_EQ(entry_names(r.body), std::set<std::string>{"a.txt"});
}

// A link named in `path` is followed while it stays in the share (the archive is named after
// its target), and refused when it leads out.
TEST_F(ZipDownloads, ALinkNamedInThePathIsFollowedOnlyInsideTheShare) {
  TempTree outside;
  outside.file("secret.txt", "outside");
  tree.link("Photos/link-out", outside.root());
  serve();
  auto folder = get("/__zip?path=link-to-folder");
  ASSERT_EQ(folder.status, 200);
  EXPECT_EQ(folder.header("content-disposition"), "attachment; filename=\"sub.zip\"; filename*=UTF-8''sub%2Ezip");
  EXPECT_EQ(entry_names(folder.body), std::set<std::string>{"inner.txt"});
  auto file = get("/__zip?path=link-to-file");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "some notes");
  auto out = get("/__zip?path=link-out");
  EXPECT_EQ(out.status, 403);
  EXPECT_EQ(out.body, "That location cannot be opened.");
}

// A kernel without lookups beneath a folder packs the same archive by walking the names.
TEST_F(ZipDownloads, WithoutLookupsBeneathAFolderTheSameArchiveIsPacked) {
  NoBeneathLookup const old_kernel;
  serve();
  auto whole = get("/__zip");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(entry_names(whole.body), (std::set<std::string>{"empty/", "sub/", "notes.txt", "sub/inner.txt"}));
  auto folder = get("/__zip?path=link-to-folder");
  ASSERT_EQ(folder.status, 200);
  EXPECT_EQ(entry_names(folder.body), std::set<std::string>{"inner.txt"});
}

TEST_F(ZipDownloads, HeadBuildsCountsAndLeavesNoFolder) {
  serve();
  auto head = get("/__zip?path=sub", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(stats().zips, 1u);
  EXPECT_EQ(leftovers(), 0);  // removed before the reply went out
  auto full = get("/__zip?path=sub");
  EXPECT_EQ(head.header("content-length"), std::to_string(full.body.size()));
  EXPECT_TRUE(eventually([&] { return server->state().zip_permits->available() == 2; }));
}

TEST_F(ZipDownloads, LimitsAreFiveThousandFilesAndTwoGib) {
  for (int i = 0; i < 5000; ++i) tree.file("Photos/exact/f" + std::to_string(i), "x");
  for (int i = 0; i < 5001; ++i) tree.file("Photos/over/f" + std::to_string(i), std::string(1024, 'x'));
  fs::resize_file(tree.file("Photos/huge/sparse.bin"), 3ull << 30);
  serve();
  EXPECT_EQ(get("/__zip?path=exact", "HEAD").status, 200);
  struct Case {
    char const* target;
    char const* body;
  };
  constexpr std::array<Case, 2> cases = {{
      {"/__zip?path=over", "This folder is too large to package (5001 files / 0.0 GB)."},
      {"/__zip?path=huge", "This folder is too large to package (1 files / 3.0 GB)."},
  }};
  for (auto const& [target, body] : cases) {
    SCOPED_TRACE(target);
    auto r = get(target);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, body);
  }
  EXPECT_EQ(stats().zips, 1u);
  EXPECT_EQ(leftovers(), 0);
  EXPECT_EQ(server->state().zip_permits->available(), 2);
}

TEST_F(ZipDownloads, AThirdPackerIsTurnedAwayUntilADownloadEnds) {
  // Big enough to fill the socket buffers, so the first two downloads stay in progress.
  tree.file("Photos/big/random.bin", random_bytes(24 * 1024 * 1024));
  // Stalled readers keep their permits for the whole test, however long its steps take: only
  // one that leaves gives its permit back.
  server::SessionLimits limits;
  limits.pace = {.grace = std::chrono::minutes(10), .credit = std::chrono::minutes(10)};
  serve(true, limits);
  StalledDownload first(server->port(), "/__zip?path=big");
  StalledDownload second(server->port(), "/__zip?path=big");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(leftovers(), 2);

  auto busy = get("/__zip?path=sub");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Several people are packaging at once — try again in a few seconds.");
  std::vector<std::pair<std::string, std::string>> const headers = {{"content-type", "text/plain; charset=utf-8"},
                                                                    {"retry-after", "15"}};
  EXPECT_EQ(std::vector(busy.headers.begin(), busy.headers.begin() + 2), headers);

  // A visitor who goes away mid-download gives the permit back and leaves no folder.
  first.drop();
  EXPECT_TRUE(eventually([&] { return get("/__zip?path=sub").status == 200; }));
  second.drop();
  EXPECT_TRUE(eventually([&] { return leftovers() == 0; }));
  EXPECT_TRUE(eventually([&] { return server->state().zip_permits->available() == 2; }));
}

// Both permits held by downloads: one whose reader fell below the pacing rate gives its permit to
// a new packer, which gets its whole archive; readers at a normal pace keep theirs, and the new
// packer is told to come back. Slow readers are judged after a short grace and credit; readers at
// a normal pace by the usual rule, which a loaded machine's pauses never break.
TEST_F(ZipDownloads, AReaderBelowThePaceGivesItsPermitToANewPackerANormalReaderNever) {
  tree.file("Photos/big/random.bin", random_bytes(12 * 1024 * 1024));  // thrice what socket buffers hold
  struct Case {
    char const* name;
    Reading reading;
    bool gives_way;
  };
  constexpr std::array<Case, 3> cases = {{
      {"readers that stopped after the first bytes", Reading::not_at_all, true},
      {"readers that take a few bytes now and then", Reading::a_few_bytes_now_and_then, true},
      {"readers at a normal pace", Reading::at_a_normal_pace, false},
  }};
  for (auto const& [name, reading, gives_way] : cases) {
    SCOPED_TRACE(name);
    server::SessionLimits limits;
    if (gives_way) limits.pace = {.grace = 100ms, .credit = 300ms};
    serve(true, limits);
    auto const connections = server->handle().connections;
    // Both archives are built at once, and read only once both are: a reader at a normal pace
    // must still be reading when the new packer comes.
    std::vector<std::unique_ptr<PacedDownload>> downloads;
    for (int i = 0; i < 2; ++i) downloads.push_back(std::make_unique<PacedDownload>(server->port(), "/__zip?path=big"));
    for (auto const& download : downloads) {
      download->begin(reading);
      ASSERT_EQ(download->status, 200);
    }
    EXPECT_EQ(server->state().zip_permits->available(), 0);
    if (gives_way) {
      ASSERT_TRUE(eventually([&] { return connections->counts().yielding == 2; }));
    }

    auto packer = parse_response(send_raw(server->port(), browser_request("GET", "/__zip?path=sub"), 60s));
    if (gives_way) {
      EXPECT_EQ(packer.status, 200);
      EXPECT_EQ(entry_names(packer.body), std::set<std::string>{"inner.txt"});
      EXPECT_EQ(connections->counts().closed_for_room, 1u);
    } else {
      EXPECT_EQ(packer.status, 503);
      EXPECT_EQ(packer.header("retry-after"), "15");
    }
    std::size_t cut = 0;
    for (auto const& download : downloads) {
      std::string const& body = download->rest();
      cut += body.size() < download->length ? 1 : 0;
      if (body.size() == download->length) {
        EXPECT_EQ(entry_names(body), std::set<std::string>{"random.bin"});
      }
    }
    EXPECT_EQ(cut, gives_way ? 1u : 0u) << "one download gives way for one packer, and only one below the pace";
    downloads.clear();
    EXPECT_TRUE(eventually([&] { return server->state().zip_permits->available() == 2; }));
  }
}

// A visitor who leaves while the archive is still being built: the build stops, its permit is
// free at once and its folder goes.
TEST_F(ZipDownloads, LeavingMidBuildFreesThePermitAtOnce) {
  for (int i = 0; i < 6; ++i) tree.file("Photos/big/f" + std::to_string(i), random_bytes(6 << 20) + char(i));
  // No time-out frees the permit within the test: only noticing the visitor gone can.
  server::SessionLimits limits;
  limits.io_timeout = std::chrono::minutes(10);
  serve(true, limits);
  asio::io_context client_io;
  std::vector<tcp::socket> leaving;
  for (int i = 0; i < 2; ++i) {
    leaving.emplace_back(client_io).connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
    asio::write(leaving.back(), asio::buffer(std::string("GET /__zip?path=big HTTP/1.1\r\nhost: x\r\n\r\n")));
    ASSERT_TRUE(eventually([&] { return server->state().zip_permits->available() == 1 - i; }));
  }
  ASSERT_TRUE(eventually([&] { return leftovers() == 2; }));  // both builds are under way, each in its folder
  EXPECT_EQ(get("/__zip?path=sub").status, 503);

  leaving.clear();
  EXPECT_TRUE(eventually([&] { return server->state().zip_permits->available() == 2; }));
  EXPECT_EQ(get("/__zip?path=sub").status, 200);
  EXPECT_TRUE(eventually([&] { return leftovers() == 0; }));
  EXPECT_EQ(stats().zips, 1u);
}

TEST_F(ZipDownloads, AFailedBuildIsLoggedAndLeavesNothing) {
  tree.file("Photos/dup/a/b", "folder a, file b");
  tree.file("Photos/dup/a\\b", "the same entry name");
  serve();
  auto r = get("/__zip?path=dup");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Packaging failed — please try again.");
  EXPECT_EQ(stats().zips, 0u);
  EXPECT_EQ(leftovers(), 0);
  std::string const log = zip::read_file(tree.path("data/app.vantorel/vantorel.log"));
  EXPECT_NE(log.find("[error] zip failed: duplicate entry name: a/b"), std::string::npos) << log;
}

// Without a temporary folder to build in, the build fails: it never makes its folder in the
// working folder instead, where nothing would ever clear it.
TEST_F(ZipDownloads, WithoutATemporaryFolderTheBuildFailsInsteadOfPackingElsewhere) {
  ScopedEnv const not_a_folder{"TMPDIR", tree.file("tmp-is-a-file", "").string()};
  serve();
  auto r = get("/__zip?path=sub");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Packaging failed — please try again.");
  EXPECT_EQ(stats().zips, 0u);
}

}  // namespace
}  // namespace vt::test
