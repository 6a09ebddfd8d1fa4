#include "platform/sleep_inhibitor.hpp"

#include "support/mock_logind.hpp"
#include "support/returns_within.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>

namespace vt::platform {
namespace {

using namespace std::chrono_literals;
using test::MockLogind;

TEST(InhibitSleep, DescriptorHoldsTheLockUntilClosed) {
  MockLogind logind;
  // The mock is a Python program on a busy machine: its answer may come later than the default
  // time-out allows, which is not what this test is about.
  auto lock = inhibit_sleep("testing", 1min);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->valid());
  EXPECT_EQ(logind.inhibitors(), std::vector<std::string>{"sleep:idle|Vantorel|testing|block"});
  lock->reset();
  EXPECT_TRUE(logind.wait_for_inhibitors(0));
}

// A listening socket that accepts connections into its backlog and never says a word.
class SilentSocket {
 public:
  explicit SilentSocket(std::filesystem::path const& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_.get(), 8), 0);
  }

 private:
  UniqueFd fd_;
};

TEST(InhibitSleep, NoneWithinItsTimeOutWhenLogindCannotHelp) {
  constexpr auto kTimeout = 500ms;
  test::TempTree tree;
  SilentSocket silent(tree.path("silent.sock"));
  struct Case {
    char const* label;
    std::optional<MockLogind::Logind> bus;  // none: the address below
    std::string address;
    char const* inhibit;  // the bare mock's Inhibit: signature out, Python body
    char const* body;
  };
  std::array const cases{
      Case{"no bus at the address", std::nullopt, "unix:path=" + tree.path("missing.sock").string(), "", ""},
      Case{"not a bus address", std::nullopt, "nonsense", "", ""},
      Case{"a socket that never speaks", std::nullopt, "unix:path=" + tree.path("silent.sock").string(), "", ""},
      Case{"no logind on the bus", MockLogind::Logind::none, "", "", ""},
      Case{"logind refuses", MockLogind::Logind::bare, "", "h",
           "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')"},
      // Answers with a lock, but only long after the time-out: a call that ignored the time-out
      // (GDBus's own is 25 s) would take it.
      Case{"logind answers too late", MockLogind::Logind::bare, "", "h",
           "time.sleep(20); ret = dbus.types.UnixFd(os.open('/dev/null', os.O_RDONLY))"},
      Case{"logind answers without a descriptor", MockLogind::Logind::bare, "", "s", "ret = 'ok'"},
  };
  for (auto const& [label, bus, address, out_sig, body] : cases) {
    SCOPED_TRACE(label);
    test::ScopedEnv env;
    std::optional<MockLogind> logind;
    if (bus) {
      logind.emplace(*bus);
      if (*bus == MockLogind::Logind::bare) logind->add_method("Inhibit", "ssss", out_sig, body);
    } else {
      env.set("DBUS_SYSTEM_BUS_ADDRESS", address);
    }
    // Without a time-out on the set-up's reads, the silent socket keeps the call forever.
    bool granted = true;
    ASSERT_TRUE(test::returns_within([&] { granted = inhibit_sleep("testing", kTimeout).has_value(); }));
    EXPECT_FALSE(granted);
  }
}

}  // namespace
}  // namespace vt::platform
