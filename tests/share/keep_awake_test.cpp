#include "share/keep_awake.hpp"

#include "support/eventually.hpp"
#include "support/mock_logind.hpp"
#include "support/returns_within.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace vt::share {
namespace {

using namespace std::chrono_literals;
using test::MockLogind;

constexpr char kOurInhibitor[] = "sleep:idle|Vantorel|Sharing a folder|block";

// The mock logind answers every request, but a loaded machine may take longer than the product's
// wait to let it: a start that gave up would hold no request.
constexpr std::chrono::milliseconds kPatient = std::chrono::minutes(2);
void start_patiently() { start_keep_awake(start_detached_thread, kPatient); }

// Every test leaves no keep-awake thread holding a request behind it.
class KeepAwake : public ::testing::Test {
 protected:
  void TearDown() override {
    release_keep_awake();
    EXPECT_TRUE(logind.wait_for_inhibitors(0));
  }
  MockLogind logind;
};

// Parks a thread in a signal handler until let go, so that it can do nothing meanwhile: neither
// wake from its wait nor end. One at a time; only async-signal-safe calls in the handler.
class ThreadParking {
 public:
  ThreadParking() {
    EXPECT_EQ(::pipe(gate_), 0);
    struct sigaction action {};
    action.sa_handler = &park;
    ::sigemptyset(&action.sa_mask);
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
  }
  ~ThreadParking() {
    let_go();
    ::sigaction(SIGUSR1, &previous_, nullptr);
    ::close(gate_[1]);
    ::close(gate_[0]);
  }
  ThreadParking(ThreadParking const&) = delete;
  ThreadParking& operator=(ThreadParking const&) = delete;

  bool park(pthread_t thread) {
    left_ = false;
    return ::pthread_kill(thread, SIGUSR1) == 0 && vt::test::eventually([] { return parked_.load(); });
  }
  // Returns once the thread has left the handler, so that the gate can be closed behind it.
  void let_go() {
    if (parked_.exchange(false)) {
      EXPECT_EQ(::write(gate_[1], "x", 1), 1);
      EXPECT_TRUE(vt::test::eventually([] { return left_.load(); }, std::chrono::minutes(2)));
    }
  }

 private:
  static void park(int) {
    int const saved_errno = errno;
    parked_ = true;
    char c = 0;
    while (::read(gate_[0], &c, 1) < 0 && errno == EINTR) {
    }
    left_ = true;
    errno = saved_errno;
  }

  static inline int gate_[2] = {-1, -1};
  static inline std::atomic<bool> parked_{false};
  static inline std::atomic<bool> left_{false};
  struct sigaction previous_ {};
};

TEST_F(KeepAwake, RequestHeldFromStartUntilRelease) {
  release_keep_awake();  // without a thread: nothing to do
  EXPECT_TRUE(logind.inhibitors().empty());

  pthread_t keeper{};
  auto const noted_start = [&keeper](std::function<void()> body) {
    start_detached_thread([&keeper, body = std::move(body)] {
      keeper = ::pthread_self();  // read only after the start returns, which waits for the body
      body();
    });
  };
  start_keep_awake(noted_start, kPatient);
  // The start returns only after the request is made.
  EXPECT_EQ(logind.inhibitors(), std::vector<std::string>{kOurInhibitor});

  // With the thread parked, a release that waited for it would never return.
  ThreadParking parking;
  ASSERT_TRUE(parking.park(keeper));
  EXPECT_TRUE(vt::test::returns_within([] { release_keep_awake(); }));
  EXPECT_EQ(logind.inhibitors().size(), 1u) << "the parked thread still holds its request";
  parking.let_go();
  EXPECT_TRUE(logind.wait_for_inhibitors(0));
}

TEST_F(KeepAwake, TwoStartsLeaveOneRequest) {
  start_patiently();
  start_patiently();
  EXPECT_EQ(logind.inhibitors().size(), 1u);
  EXPECT_FALSE(logind.wait_for_inhibitors(2, 300ms));
  release_keep_awake();
  EXPECT_TRUE(logind.wait_for_inhibitors(0));
}

TEST_F(KeepAwake, ReleaseThenStartAtOnceStaysInhibited) {
  start_patiently();
  release_keep_awake();
  start_patiently();
  // The new thread's request is in before the start returns, whatever the old thread is doing.
  EXPECT_GE(logind.inhibitors().size(), 1u);
  EXPECT_TRUE(logind.wait_for_inhibitors(1));
  EXPECT_FALSE(logind.wait_for_inhibitors(0, 300ms));
}

TEST_F(KeepAwake, ThreadThatCannotStartLeavesNothingBehind) {
  start_keep_awake([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_TRUE(logind.inhibitors().empty());
  // Neither the lock nor a sender for a thread that never ran stays behind: the next start works.
  start_patiently();
  EXPECT_EQ(logind.inhibitors().size(), 1u);
}

TEST(KeepAwakeWithoutLogind, StartAndReleaseGoOnWithoutAHang) {
  for (auto logind : {MockLogind::Logind::none, MockLogind::Logind::bare}) {
    SCOPED_TRACE(static_cast<int>(logind));
    MockLogind bus(logind);
    if (logind == MockLogind::Logind::bare)
      bus.add_method("Inhibit", "ssss", "h",
                     "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
    // Logind's absence and its refusal are answered at once; the fault is a start or release that
    // then waits for something that never comes (a ready signal sent only on success, a thread's end).
    EXPECT_TRUE(vt::test::returns_within([] {
      start_keep_awake();
      start_keep_awake();
      release_keep_awake();
    }));
  }
}

}  // namespace
}  // namespace vt::share
