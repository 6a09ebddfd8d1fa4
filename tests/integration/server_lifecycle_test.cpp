// Start and stop of the file server against real sockets on loopback.
#include "integration/big_picture.hpp"
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "core/io_context_pool.hpp"
#include "platform/zip_fs.hpp"
#include "server/startup_cleanup.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using server::ServerConfig;

ServerConfig folder_config(fs::path const& folder) {
  ServerConfig c;
  c.folder = folder;
  return c;
}

// Longer than any machine takes for what a test waits for: only a failing run waits it out.
constexpr auto kHangGuard = std::chrono::minutes(2);

// A server whose connections are never ended by a time-out while a test runs: what ends them, or
// what a stop waits for, is then what the test shows.
ServerConfig patient_config(fs::path const& folder) {
  ServerConfig c = folder_config(folder);
  c.limits.header_timeout = c.limits.io_timeout = std::chrono::hours(1);
  return c;
}

// Stops the server with a wait no test outlasts. True when the stop returned within the hang
// guard: a stop that sat out its wait, or waited for a connection nothing ends, did not.
bool stops_before_its_wait(LiveServer& s) {
  auto stopped = std::async(std::launch::async, [&s] { s.stop(2 * kHangGuard); });
  bool const returned = stopped.wait_for(kHangGuard) == std::future_status::ready;
  stopped.get();
  return returned;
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

// A folder a live build holds, aged as the test needs.
platform::TempDirGuard held_zip_dir(TempTree const& tree, std::string const& name,
                                    std::chrono::system_clock::duration age) {
  auto guard = platform::TempDirGuard::create(tree.path(name));
  EXPECT_TRUE(guard);
  tree.file(name + "/archive.zip", "zip");
  fs::last_write_time(guard->path(), fs::file_time_type::clock::now() - age);
  return std::move(*guard);
}

TEST(ServerStart, PurgesOnlyOurZipFoldersThatNoLiveBuildHolds) {
  TempTree tree;
  // Age plays no part: a download may run for hours.
  auto const old = held_zip_dir(tree, "vantorel-zip-old", std::chrono::hours(7));
  auto const fresh = held_zip_dir(tree, "vantorel-zip-fresh", std::chrono::minutes(1));
  auto const other = tree.file("my-vantorel-zip-old/archive.zip", "zip");
  auto const link_target = tree.file("target/archive.zip", "zip");
  tree.link("vantorel-zip-link", link_target.parent_path());

  server::purge_stale_zip_folders(tree.root());
  EXPECT_TRUE(fs::exists(old.path()));
  EXPECT_TRUE(fs::exists(fresh.path()));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(link_target));  // a link is never followed or removed
  EXPECT_TRUE(fs::is_symlink(tree.path("vantorel-zip-link")));
}

// A process that made its archive folder and was killed holds no lock any more: its folder goes
// at the next start however fresh it is, while one a living build holds stays.
TEST(ServerStart, PurgesTheZipFolderOfAKilledProcessWhateverItsAge) {
  TempTree tree;
  auto const live = held_zip_dir(tree, "vantorel-zip-live", std::chrono::seconds(0));
  fs::path const dead = tree.path("vantorel-zip-dead");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto guard = platform::TempDirGuard::create(dead);
    int const made = guard && ::close(::open((dead / "archive.zip").c_str(), O_CREAT | O_WRONLY, 0600)) == 0;
    [[maybe_unused]] auto n = ::write(ready[1], &made, sizeof made);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  int made = 0;
  pollfd wait_for{ready[0], POLLIN, 0};
  if (::poll(&wait_for, 1, 60'000) != 1 || ::read(ready[0], &made, sizeof made) != sizeof made) made = 0;
  ::close(ready[0]);
  if (made != 1) ::kill(child, SIGKILL);
  ASSERT_EQ(made, 1);
  server::purge_stale_zip_folders(tree.root());
  EXPECT_TRUE(fs::exists(dead / "archive.zip"));  // its owner still lives

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  server::purge_stale_zip_folders(tree.root());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live.path() / "archive.zip"));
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

  // The stop waits its bound for the download, then gives up on it: the client reads nothing
  // until the stop returns, so a stop that waited for the download would never return.
  auto const t0 = std::chrono::steady_clock::now();
  s.stop(std::chrono::milliseconds(600));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(550));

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
  auto config = patient_config(tree.root());
  config.allow_zip = config.allow_uploads = true;
  LiveServer s(*io, config);
  auto const port = s.port();

  auto const state = s.handle().state;
  auto task = s.handle().task;  // let go before the context it waits on

  // Connected here, before the stop can close the listener; their replies are read meanwhile.
  std::vector<std::unique_ptr<PieceClient>> clients;
  std::vector<std::future<RawResponse>> jobs;
  for (char const* target : {"/__zip?path=pack", "/__thumb?path=big.png&w=64", "/__thumb?path=big.png&w=65"}) {
    auto& client = *clients.emplace_back(std::make_unique<PieceClient>(port));
    client.send(std::string("GET ") + target + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    jobs.push_back(std::async(std::launch::async, [&client] { return client.response(); }));
  }
  std::optional<PieceClient> upload(std::in_place, port);
  upload->send(post_head("/__upload?name=half.bin", 1 << 20) + std::string(4096, 'u'));
  asio::io_context client_io;
  asio::ip::tcp::socket slow(client_io);
  slow.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(slow, asio::buffer(std::string("GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n")));
  char first_byte = 0;
  asio::read(slow, asio::buffer(&first_byte, 1));  // the download has begun
  // The stop comes while the jobs are under way: the archive holds its permit, a decode holds
  // memory, the upload has made its files. An archive or a thumbnail may be quick, so the stop
  // follows at once rather than after a while.
  ASSERT_TRUE(eventually([&] {
    return state->zip_permits->available() < server::kZipPermits && state->thumb_memory->peak() > 0 &&
           !entries_below(tree.path("_uploads")).empty();
  }));

  // The download and the upload never end while their clients hold them, and no time-out ends
  // them either: a stop that waited for them beyond its wait would never return. Should it hang,
  // the clients let go so that the test can end.
  auto stopped = std::async(std::launch::async, [&s] { s.stop(std::chrono::milliseconds(1500)); });
  bool const returned = stopped.wait_for(kHangGuard) == std::future_status::ready;
  if (!returned) {
    slow.close();
    upload.reset();
  }
  stopped.get();
  EXPECT_TRUE(returned) << "the stop waited for requests in flight beyond its wait";
  EXPECT_FALSE(task->is_set());  // it gave up on them: they were still in flight
  task.reset();
  for (auto& job : jobs) EXPECT_NE(job.get().status, 200);  // cancelled, not finished
  io.reset();
}

// Holds up the one thread of an executor until destroyed.
class HeldThread {
 public:
  explicit HeldThread(asio::any_io_executor const& ex) {
    asio::post(ex, [until = release_.get_future()] { until.wait(); });
  }
  HeldThread(HeldThread const&) = delete;
  HeldThread& operator=(HeldThread const&) = delete;
  ~HeldThread() { release_.set_value(); }

 private:
  std::promise<void> release_;
};

// The end record of the central directory is the last thing an archive build writes.
bool archive_written(fs::path const& temp) {
  for (auto const& dir : fs::directory_iterator(temp)) {
    std::ifstream in(dir.path() / "archive.zip", std::ios::binary | std::ios::ate);
    if (!in || in.tellg() < 22) continue;
    char end[4] = {};
    in.seekg(-22, std::ios::end);
    in.read(end, sizeof end);
    if (std::string_view(end, sizeof end) == "PK\x05\x06") return true;
  }
  return false;
}

// An archive or a thumbnail that was being made when the stop began is not sent, even when the
// job finished before its request looked at it again: the jobs look at their flags only between
// steps. The connections' thread is held up so that both jobs finish, then the stop begins, and
// only then do their requests go on.
TEST(ServerStop, JobsFinishedAfterTheStopBeganAreNotSent) {
  TempTree tree;
  fs::path const temp = tree.path("tmp");
  fs::create_directories(temp);
  ScopedEnv const tmpdir{"TMPDIR", temp.string()};
  // Large enough that both jobs are still running when the connections' thread is held up.
  for (int i = 0; i < 6; ++i) tree.file("share/pack/f" + std::to_string(i), pattern_bytes(6 << 20, i + 1));
  write_blank_grey_png(tree.path("share/big.png"), 12000, 12000);
  IoThreads io;
  IoContextPool connections(1);
  auto config = folder_config(tree.path("share"));
  config.allow_zip = true;
  config.connection_executors = connections.executors();
  LiveServer s(io, config);
  auto const port = s.port();
  auto const state = s.handle().state;
  auto& thumb_memory = *state->thumb_memory;

  // A 12000 x 12000 decode and a 36 MiB archive take many seconds on a loaded machine under the
  // sanitizers: the client and the waits allow for that, as only a failing run waits them out.
  constexpr auto kPatience = std::chrono::minutes(3);
  std::vector<std::future<RawResponse>> replies;
  for (char const* target : {"/__zip?path=pack", "/__thumb?path=big.png&w=64"})
    replies.push_back(std::async(std::launch::async, [port, target, kPatience] {
      std::string const get = std::string("GET ") + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n\r\n";
      return parse_response(send_raw(port, get, kPatience));
    }));
  ASSERT_TRUE(eventually(
      [&] { return state->zip_permits->available() < server::kZipPermits && thumb_memory.peak() > 0; }, kPatience));
  std::optional<HeldThread> held(std::in_place, connections.executors().front());
  auto const decodes_done = [&] { return thumb_memory.in_use() == 0; };
  ASSERT_TRUE(eventually([&] { return archive_written(temp) && decodes_done(); }, kPatience));

  auto stopped = std::async(std::launch::async, [&s] { s.stop(); });
  ASSERT_TRUE(eventually([&] { return state->job_cancels.make()->load(); }));  // the stop has begun
  held.reset();
  EXPECT_EQ(replies[0].get().status, 500);
  EXPECT_EQ(replies[1].get().status, 404);
  stopped.get();
  EXPECT_TRUE(eventually([&] { return fs::is_empty(temp); }));  // the unsent archive is removed
}

TEST(ServerStop, IdleKeepAliveConnectionsDoNotDelayTheStop) {
  IoThreads io;
  TempTree tree;
  tree.file("a.txt", "a");
  LiveServer s(io, patient_config(tree.root()));  // nothing times the idle connection out
  asio::io_context client_io;
  asio::ip::tcp::socket idle(client_io);
  idle.connect({asio::ip::make_address_v4("127.0.0.1"), s.port()});
  EXPECT_TRUE(stops_before_its_wait(s));
}

TEST(ServerStop, DroppingTheHandleShutsTheServerDown) {
  IoThreads io;
  TempTree tree;
  LiveServer s(io, folder_config(tree.root()));
  auto const port = s.port();
  auto handle = s.release();
  auto task = handle->task;
  handle.reset();
  io.run([](std::shared_ptr<OneShotEvent> t) -> awaitable<void> { co_await t->wait_for(kHangGuard); }(task));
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
  auto config = patient_config(tree.root());
  config.connection_executors = pool.executors();
  LiveServer s(io, config);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(request(s.port(), "GET", "/a.txt").body, "a");
  // A stop still waits for nothing but requests in flight.
  EXPECT_TRUE(stops_before_its_wait(s));
}

}  // namespace
}  // namespace vt::test
