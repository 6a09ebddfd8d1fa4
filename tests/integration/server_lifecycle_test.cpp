// Start and stop of the file server against real sockets on loopback.
#include "integration/big_picture.hpp"
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "core/io_context_pool.hpp"
#include "server/startup_cleanup.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using server::ServerConfig;

ServerConfig folder_config(fs::path const& folder) {
  ServerConfig c;
  c.folder = folder;
  return c;
}

TEST(ServerStart, RefusesWhatIsNotAFolder) {
  IoThreads io;
  TempTree tree;
  auto const file = tree.file("plain.txt", "x");
  for (fs::path const& bad : {file, tree.path("missing")}) {
    SCOPED_TRACE(bad.string());
    auto started = io.run(server::start_server(folder_config(bad)));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "无法读取文件夹：" + bad.string());
  }
}

TEST(ServerStart, PurgesOnlyOurStaleZipFolders) {
  TempTree tree;
  auto const now = std::chrono::system_clock::now();
  auto make_dir = [&](std::string const& name, std::chrono::system_clock::duration age) {
    auto p = tree.folder(name);
    tree.file(name + "/archive.zip", "zip");
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p;
  };
  // The boundary is exact: six hours stays, six hours and one nanosecond goes.
  auto const mtime_of = [](fs::path const& p) {
    return std::chrono::file_clock::to_sys(fs::last_write_time(p));
  };
  auto const old = make_dir("vantorel-zip-old", std::chrono::hours(6) + std::chrono::seconds(1));
  auto const exact = make_dir("vantorel-zip-exact", std::chrono::hours(7));
  auto const fresh = make_dir("vantorel-zip-fresh", std::chrono::minutes(1));
  auto const other = make_dir("my-vantorel-zip-old", std::chrono::hours(7));
  auto const link_target = make_dir("target", std::chrono::hours(7));
  auto const link = tree.link("vantorel-zip-link", link_target);

  server::purge_stale_zip_folders(tree.root(), mtime_of(exact) + server::kStaleZipAge);
  EXPECT_TRUE(fs::exists(exact));
  server::purge_stale_zip_folders(tree.root(), now);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(exact));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(link_target / "archive.zip"));  // a link is never followed or removed
}

TEST(ServerStart, CleansPartialUploadsOnlyWhenUploadsAreAllowed) {
  IoThreads io;
  TempTree tree;
  std::string const part = "_uploads/.vtupload-" + std::string(64, 'c') + ".part";
  tree.file(part, "x");
  tree.file("_uploads/keep.part", "x");
  tree.file("_uploads/.vtupload-keep", "x");
  tree.file("_uploads/.vtupload-abc.part", "a visitor's file: not a name the server makes");
  {
    LiveServer s(io, folder_config(tree.root()));
    EXPECT_TRUE(fs::exists(tree.path(part)));
  }
  auto config = folder_config(tree.root());
  config.allow_uploads = true;
  LiveServer s(io, config);
  EXPECT_FALSE(fs::exists(tree.path(part)));
  EXPECT_TRUE(fs::exists(tree.path("_uploads/keep.part")));
  EXPECT_TRUE(fs::exists(tree.path("_uploads/.vtupload-keep")));
  EXPECT_TRUE(fs::exists(tree.path("_uploads/.vtupload-abc.part")));

  TempTree empty;
  auto c2 = folder_config(empty.root());
  LiveServer no_uploads(io, c2);
  EXPECT_FALSE(fs::exists(empty.path("_uploads")));
  c2.allow_uploads = true;
  LiveServer with_uploads(io, c2);
  EXPECT_TRUE(fs::is_directory(empty.path("_uploads")));
}

TEST(ServerStop, RefusesNewConnectionsAndLetsADownloadFinish) {
  IoThreads io;
  TempTree tree;
  std::string const big(64 * 1024 * 1024, 'v');
  tree.file("big.bin", big);
  LiveServer s(io, folder_config(tree.root()));
  auto const port = s.port();

  // A client that reads slowly keeps the download in flight past the stop.
  asio::io_context client_io;
  asio::ip::tcp::socket slow(client_io);
  slow.open(asio::ip::tcp::v4());
  slow.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  slow.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(slow, asio::buffer(std::string("GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n")));
  char first[1024];
  slow.read_some(asio::buffer(first));

  auto const t0 = std::chrono::steady_clock::now();
  s.stop(std::chrono::milliseconds(600));
  auto const took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(550));
  EXPECT_LT(took, std::chrono::milliseconds(2000));

  asio::ip::tcp::socket late(client_io);
  boost::system::error_code ec;
  late.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);

  // The download still arrives whole.
  std::string rest;
  char buf[256 * 1024];
  for (;;) {
    auto n = slow.read_some(asio::buffer(buf), ec);
    rest.append(buf, n);
    if (ec) break;
  }
  std::string const all = std::string(first, sizeof first) + rest;
  EXPECT_EQ(parse_response(all).body.size(), big.size());
}

// Archives, thumbnails, uploads and slow downloads in flight: the stop ends the jobs, returns
// within its wait, and the io threads can be joined and their context destroyed at once, with
// nothing left behind that touches it afterwards (ASan watches).
TEST(ServerStop, IsCleanWithJobsInFlight) {
  TempTree tree;
  for (int i = 0; i < 6; ++i) tree.file("pack/f" + std::to_string(i), pattern_bytes(6 << 20, i + 1));
  tree.file("big.bin", std::string(32 << 20, 'v'));
  write_blank_grey_png(tree.path("big.png"), 12000, 12000);
  auto io = std::make_unique<IoThreads>();
  auto config = folder_config(tree.root());
  config.allow_zip = config.allow_uploads = true;
  LiveServer s(*io, config);
  auto const port = s.port();

  std::vector<std::future<RawResponse>> jobs;
  for (char const* target : {"/__zip?path=pack", "/__thumb?path=big.png&w=64", "/__thumb?path=big.png&w=65"})
    jobs.push_back(std::async(std::launch::async, [port, target] { return request(port, "GET", target); }));
  PieceClient upload(port);
  upload.send(post_head("/__upload?name=half.bin", 1 << 20) + std::string(4096, 'u'));
  PieceClient slow(port);
  slow.send("GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the jobs are under way

  auto const t0 = std::chrono::steady_clock::now();
  s.stop(std::chrono::milliseconds(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  for (auto& job : jobs) EXPECT_NE(job.get().status, 200);  // cancelled, not finished
  auto const t1 = std::chrono::steady_clock::now();
  io.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(3));
}

TEST(ServerStop, IdleKeepAliveConnectionsDoNotDelayTheStop) {
  IoThreads io;
  TempTree tree;
  tree.file("a.txt", "a");
  LiveServer s(io, folder_config(tree.root()));
  asio::io_context client_io;
  asio::ip::tcp::socket idle(client_io);
  idle.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
  auto const t0 = std::chrono::steady_clock::now();
  s.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(ServerStop, DroppingTheHandleShutsTheServerDown) {
  IoThreads io;
  TempTree tree;
  LiveServer s(io, folder_config(tree.root()));
  auto const port = s.port();
  auto handle = s.release();
  auto task = handle->task;
  handle.reset();
  io.run([](std::shared_ptr<OneShotEvent> t) -> awaitable<void> { co_await t->wait_for(std::chrono::seconds(3)); }(task));
  EXPECT_TRUE(task->is_set());
  asio::io_context client_io;
  asio::ip::tcp::socket late(client_io);
  boost::system::error_code ec;
  late.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST(ServerStart, BindsLoopbackUnlessAskedForAllInterfaces) {
  IoThreads io;
  TempTree tree;
  auto config = folder_config(tree.root());
  LiveServer local(io, config);
  config.bind_all = true;
  LiveServer all(io, config);
  // 127.0.0.2 stands for "another address of this machine": only an all-interfaces listener has it.
  auto const reachable_on_other_address = [](std::uint16_t port) {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address_v4("127.0.0.2"), port}, ec);
    return !ec;
  };
  EXPECT_FALSE(reachable_on_other_address(local.port()));
  EXPECT_TRUE(reachable_on_other_address(all.port()));
}

TEST(ServerStart, SpreadsConnectionsOverTheGivenExecutors) {
  IoThreads io(1);
  TempTree tree;
  tree.file("a.txt", "a");
  IoContextPool pool(3);
  auto config = folder_config(tree.root());
  config.connection_executors = pool.executors();
  LiveServer s(io, config);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(request(s.port(), "GET", "/a.txt").body, "a");
  // A stop still waits for nothing but requests in flight.
  auto const t0 = std::chrono::steady_clock::now();
  s.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vt::test
