#include "desktop/handover.hpp"
#include "desktop/single_instance_options.hpp"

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

  GuardOptions options(int connection_timeout_ms = 3000) {
    auto o = default_guard_options();
    o.connection_timeout_ms = connection_timeout_ms;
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

  // A later start runs on its own thread (it blocks until the running instance answers) while
  // this thread turns the running instance's main loop.
  Result<GuardOutcome> second(std::vector<std::string> args, std::string dir) {
    auto later = std::async(std::launch::async, [&] {
      return acquire_single_instance(kId, args, dir, nullptr, options());
    });
    while (later.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    return later.get();
  }

  void turn_loop_for(std::chrono::milliseconds d) {
    auto const end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }

  int connect_raw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
  }

  // What the running instance sends back before it closes the connection; "" when it closes
  // without a word; "open" while the connection still stands after `wait`.
  std::string answer_to(int fd, std::chrono::milliseconds wait) {
    ::shutdown(fd, SHUT_WR);
    std::string got;
    auto const end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      char buf[16];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return got;
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(1ms);
    }
    return "open";
  }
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
  auto guard = first(options(300));
  std::string const too_big = [] {
    std::uint32_t const n = htonl(static_cast<std::uint32_t>(kMaxHandoverBody + 1));
    return std::string(reinterpret_cast<char const*>(&n), 4) + std::string(1000, 'x');
  }();
  for (std::string const& bytes : {std::string("\x00\x00\x00\x09garbage!!", 13), too_big, std::string("\x01", 1)}) {
    int fd = connect_raw();
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(answer_to(fd, 2000ms), "") << "closed without an acknowledgement";
    ::close(fd);
  }

  // Silent peers that hold their connections open: a real second start still gets through at
  // once, and the silent ones are dropped after the time-out.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(connect_raw());
    turn_loop_for(2ms);  // a Unix socket's connect waits while the listen backlog is full
  }
  auto const later = second({"real"}, "/");
  ASSERT_TRUE(later.has_value()) << later.error().text;
  turn_loop_for(400ms);
  for (int fd : silent) {
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), 0) << "dropped after the time-out";
    ::close(fd);
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"real"});
}

TEST_F(GuardTest, APeerOfAnotherUserIsNotHeard) {
  // The running instance belongs to another user here; our own connection is that user's stranger.
  auto o = options();
  o.peer_uid = ::getuid() + 1;
  auto guard = first(o);
  auto const frame = encode_handover(Handover{{"x"}, "/"});
  int fd = connect_raw();
  ::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL);
  EXPECT_EQ(answer_to(fd, 2000ms), "");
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
