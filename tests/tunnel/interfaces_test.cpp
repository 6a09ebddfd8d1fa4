// The platform's interface listing, rendered as an adapter listing and read back by the LAN rules.
#include "platform/interfaces.hpp"
#include "tunnel/lan_address.hpp"

#include <gtest/gtest.h>

namespace vt::tunnel {
namespace {

using platform::InterfaceAddress;
using platform::InterfaceKind;

// Dereferences without a check, since it is only given literal addresses that parse.
Ipv4 ip(char const* text) { return *parse_dotted_ipv4(text); }

TEST(InterfaceListing, RenderedHeadingsCarryTheKindSoVirtualAdaptersArePassedOver) {
  std::vector<InterfaceAddress> const entries{
      {"eth0", InterfaceKind::ethernet, ip("192.168.1.20")},
      {"eth0", InterfaceKind::ethernet, ip("10.0.0.2")},  // a second address: same section
      {"docker0", InterfaceKind::bridge, ip("172.17.0.1")},
      {"wg0", InterfaceKind::tunnel, ip("10.6.0.2")},
      {"lo", InterfaceKind::loopback, ip("127.0.0.1")},
      {"wlan0", InterfaceKind::wireless, ip("192.168.50.3")},
      {"virbr0", InterfaceKind::bridge, ip("192.168.122.1")},
  };
  // Repeated names share one section, so eth0's two addresses must appear under a single heading.
  auto const text = platform::render_adapter_listing(entries);
  EXPECT_NE(text.find("\nEthernet adapter eth0:\n\n   IPv4 Address. . . . . . . . . . . : 192.168.1.20\n"
                      "   IPv4 Address. . . . . . . . . . . : 10.0.0.2\n"),
            std::string::npos)
      << text;
  auto const candidates = parse_adapter_listing(text);
  // There is one candidate per address, so eth0's second address is not merged away.
  ASSERT_EQ(candidates.size(), entries.size());
  std::vector<std::string> adapters;
  for (auto const& c : candidates) adapters.push_back(c.adapter);
  // Each heading puts the interface's kind as a word before "adapter", which is what lets the LAN
  // rules tell bridges and tunnels apart.
  EXPECT_EQ(adapters, (std::vector<std::string>{"Ethernet adapter eth0:", "Ethernet adapter eth0:",
                                                "Bridge adapter docker0:", "Tunnel adapter wg0:",
                                                "Loopback adapter lo:", "Wireless LAN adapter wlan0:",
                                                "Bridge adapter virbr0:"}));
  EXPECT_EQ(choose_lan_address(candidates), ip("192.168.50.3"));  // later 100-pointer; virbr0 passed over
}

// Runs on whatever interfaces this machine has, so it checks only the round trip: the same count,
// the same addresses in order, and a heading that contains each interface's name.
TEST(InterfaceListing, ThisMachinesInterfacesReadBackOneCandidateEach) {
  auto const entries = platform::list_ipv4_interfaces();
  auto const candidates = parse_adapter_listing(platform::render_adapter_listing(entries));
  ASSERT_EQ(candidates.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(candidates[i].address, entries[i].address);
    EXPECT_NE(candidates[i].adapter.find(entries[i].name), std::string::npos);
    // Only one direction is checked: a loopback address must come from a loopback interface.
    if (entries[i].address.is_loopback()) {
      EXPECT_EQ(entries[i].kind, InterfaceKind::loopback);
    }
  }
}

TEST(InterfaceListing, RouteQuestionAnswersTheLocalAddressWithoutSending) {
  // Loopback only: the socket is connected to our own address.
  EXPECT_EQ(platform::udp_route_local_ipv4(ip("127.0.0.1"), 80), ip("127.0.0.1"));
  EXPECT_FALSE(discover_lan_ipv4_from("", [] { return platform::udp_route_local_ipv4(ip("127.0.0.1"), 80); }));
}

}  // namespace
}  // namespace vt::tunnel
