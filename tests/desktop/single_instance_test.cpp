#include "desktop/handover.hpp"
#include "desktop/single_instance_options.hpp"

#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vt::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kId[] = "app.vantorel.test";

struct Seen {
  std::vector<std::string> args;
  std::string working_dir;
};

class GuardTest : public ::testing::Test {
 protected:
  test::TempTree scratch;
  test::ScopedEnv env;
  fs::path const socket_path = scratch.path() / (std::string(kId) + ".sock");
  std::vector<Seen> seen;

  void SetUp() override {
    ::chmod(scratch.path().c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", scratch.path().string());
  }

  // The guard's time-out for a silent peer is an hour unless a test is about that time-out: a
  // real second start on a stalled machine must never be dropped for being slow. A second start
  // gives up after a minute, so a guard that never answers fails the test instead of hanging it.
  GuardOptions options(int connection_timeout_ms = kAnHourMs) {
    auto o = default_guard_options();
    o.connection_timeout_ms = connection_timeout_ms;
    o.handover_timeout_ms = kPatienceMs;
    return o;
  }

  std::unique_ptr<SingleInstanceGuard> first(GuardOptions const& o) {
    auto outcome = acquire_single_instance(kId, {"first"}, "/", [this](auto const& args, auto const& dir) {
      seen.push_back({args, dir});
    }, o);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_TRUE(outcome->guard) << "the first start keeps running";
    return std::move(outcome->guard);
  }

  // Runs `step` on its own thread (it may block until the running instance acts) while this
  // thread turns the running instance's main loop.
  template <class Step>
  auto while_turning(Step step) {
    auto later = std::async(std::launch::async, std::move(step));
    while (later.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    return later.get();
  }

  Result<GuardOutcome> second(std::vector<std::string> args, std::string dir) {
    return while_turning([&] { return acquire_single_instance(kId, args, dir, nullptr, options()); });
  }

  // A Unix socket's connect waits while the listen backlog is full, so the loop turns meanwhile.
  int connect_raw() {
    return while_turning([this] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket_path.c_str());
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
      return fd;
    });
  }

  // What the running instance sends before it closes the connection, the loop turning meanwhile;
  // "open" while the connection still stands after a minute.
  std::string reply_until_closed(int fd) {
    std::string got;
    bool closed = false;
    bool const ended = test::eventually([&] {
      g_main_context_iteration(nullptr, FALSE);
      char buf[16];
      ssize_t const n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      closed = n == 0;
      return closed;
    }, std::chrono::milliseconds(kPatienceMs));
    return ended ? got : "open";
  }

  // The peer's side ended first: the guard sees the end of its frame.
  std::string answer_to(int fd) {
    ::shutdown(fd, SHUT_WR);
    return reply_until_closed(fd);
  }

  static constexpr int kAnHourMs = 3'600'000;
  static constexpr int kPatienceMs = 60'000;
};

TEST_F(GuardTest, ASecondStartHandsItsArgumentsAndFolderToTheFirst) {
  auto guard = first(options());
  auto const later = second({"/usr/bin/vantorel", "--autostart", "\xFF"}, "/home/o w");
  ASSERT_TRUE(later.has_value()) << later.error().text;
  EXPECT_FALSE(later->guard) << "the second start ends";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"/usr/bin/vantorel", "--autostart", "\xFF"}));
  EXPECT_EQ(seen[0].working_dir, "/home/o w");
  EXPECT_EQ(fs::status(socket_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Once the first instance has ended, the next start is a first start again.
  guard.reset();
  EXPECT_FALSE(fs::exists(socket_path));
  auto again = first(options());
  EXPECT_TRUE(again);
}

TEST_F(GuardTest, AStaleSocketLeftByACrashIsTakenOver) {
  {
    // What a crashed instance leaves: the socket file, bound by nobody, and a free lock.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    std::ofstream(scratch.path() / (std::string(kId) + ".lock")) << "";
  }
  auto guard = first(options());
  ASSERT_TRUE(guard);
  auto const later = second({"b"}, "/");
  ASSERT_TRUE(later.has_value()) << later.error().text;
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(GuardTest, HostileConnectionsNeitherBlockNorReachTheCallback) {
  auto guard = first(options());
  std::string const too_big = [] {
    std::uint32_t const n = htonl(static_cast<std::uint32_t>(kMaxHandoverBody + 1));
    return std::string(reinterpret_cast<char const*>(&n), 4) + std::string(1000, 'x');
  }();
  for (std::string const& bytes : {std::string("\x00\x00\x00\x09garbage!!", 13), too_big, std::string("\x01", 1)}) {
    int fd = connect_raw();
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(answer_to(fd), "") << "closed without an acknowledgement";
    ::close(fd);
  }

  // More silent peers than the guard keeps pending, holding their connections open: a real second
  // start still gets through while none of them has timed out.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(connect_raw());
  auto const later = second({"real"}, "/");
  ASSERT_TRUE(later.has_value()) << later.error().text;
  for (int fd : silent) ::close(fd);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"real"});
}

TEST_F(GuardTest, ASilentPeerIsDroppedAfterTheTimeOut) {
  auto guard = first(options(300));
  // Fewer than the guard keeps pending, so only the time-out can drop them.
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_raw());
  ::send(silent[0], "\x00\x00", 2, MSG_NOSIGNAL);  // half a length prefix, then nothing
  for (int fd : silent) {
    EXPECT_EQ(reply_until_closed(fd), "") << "dropped after the time-out";
    ::close(fd);
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(GuardTest, APeerOfAnotherUserIsNotHeard) {
  // The running instance belongs to another user here; our own connection is that user's stranger.
  // With an hour's time-out only the refusal can close the connection within the test.
  auto o = options();
  o.peer_uid = ::getuid() + 1;
  auto guard = first(o);
  auto const frame = encode_handover(Handover{{"x"}, "/"});
  int fd = connect_raw();
  ::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL);
  EXPECT_EQ(answer_to(fd), "");
  ::close(fd);
  auto const later = second({"y"}, "/");
  EXPECT_TRUE(later.has_error()) << "a refused start says so rather than claiming it handed over";
  EXPECT_TRUE(seen.empty());
}

TEST_F(GuardTest, WithoutARuntimeFolderAPrivateTempFolderIsUsed) {
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", scratch.path().string());
  auto guard = first(options());
  fs::path const dir = scratch.path() / (std::string(kId) + "-" + std::to_string(::getuid()));
  EXPECT_TRUE(fs::is_socket(dir / (std::string(kId) + ".sock")));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  auto const later = second({"z"}, "/");
  ASSERT_TRUE(later.has_value()) << later.error().text;
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace vt::desktop
