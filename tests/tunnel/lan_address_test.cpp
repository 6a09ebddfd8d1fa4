/*
 * Checks how adapter listings become LAN address candidates, how addresses are scored and judged
 * unusable, and how one address is picked. Listing text from fixture files or inline strings goes
 * through parse_adapter_listing, and choose_lan_address picks by score. discover_lan_ipv4_from
 * asks the route fallback only when the listing gives no choice, and lan_url formats the result.
 */
#include "tunnel/lan_address.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vt::tunnel {
namespace {

// Precondition: the text must be dotted IPv4 that parses, since the optional is dereferenced
// directly.
Ipv4 ip(char const* text) { return *parse_dotted_ipv4(text); }

// Reads the fixture whole in binary mode, so CRLF endings reach the parser unchanged; a missing
// file adds a non-fatal failure and yields empty text, which callers stop on.
std::string fixture(std::string_view name) {
  auto const path = std::filesystem::path(VT_CHECKOUT) / "tests" / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "no fixture at " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FixtureCase {
  std::string_view file;
  std::size_t candidates;
  std::string_view chosen;  // empty: none
};

// Listings as Windows prints them (CRLF). The platform's own listing is rendered in this form.
TEST(LanAddress, WindowsListingsGiveTheirCandidatesAndChoice) {
  constexpr std::array cases{
      FixtureCase{"ipconfig_home_wifi.txt", 2, "192.168.1.20"},          // WSL switch passed over
      FixtureCase{"ipconfig_office_vpn.txt", 6, "10.20.30.40"},          // TAP, VirtualBox, VMware, PPP, 198.18
      FixtureCase{"ipconfig_autoconf_only.txt", 1, ""},                  // only link-local addresses
      FixtureCase{"ipconfig_german.txt", 0, ""},                         // "IPv4-Adresse": the fallback decides
      FixtureCase{"ipconfig_legacy_preferred.txt", 1, "10.0.0.7"},       // "192.168.0.5(Preferred)" does not parse
  };
  for (auto const& [file, count, chosen] : cases) {
    SCOPED_TRACE(file);
    auto const text = fixture(file);
    ASSERT_FALSE(text.empty());
    auto const candidates = parse_adapter_listing(text);
    EXPECT_EQ(candidates.size(), count);
    auto const got = choose_lan_address(candidates);
    if (chosen.empty()) {
      // The message is built only when the expectation fails, which is exactly when got holds a
      // value, so this dereference never meets an empty optional.
      EXPECT_FALSE(got) << got->to_string();
    } else {
      // chosen is a string_view that need not end in a null byte, hence the copy before c_str.
      EXPECT_EQ(got, ip(std::string(chosen).c_str()));
    }
  }
}

TEST(LanAddress, CandidatesKeepTheirTrimmedHeadingAndListingOrder) {
  auto const candidates = parse_adapter_listing(fixture("ipconfig_home_wifi.txt"));
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].adapter, "Wireless LAN adapter Wi-Fi:");
  EXPECT_EQ(candidates[0].address, ip("192.168.1.20"));
  EXPECT_EQ(candidates[1].adapter, "Ethernet adapter vEthernet (WSL):");
}

TEST(LanAddress, ParsingRules) {
  auto const parsed = parse_adapter_listing(
      "   IPv4 Address. . . : 10.1.1.1\n"            // before any heading: empty adapter text
      "Heading A  \n"
      "\tipv4 ADDRESS . : 10.2.2.2 \r\n"             // any case, tab indent, trailing blank
      "\u00a0IPv4 Address: 10.3.3.3\n"               // Unicode white space indents too
      "   IPv4 Address. . . : 10.4.4.4 extra\n"      // text after the address: no candidate
      "   IPv6 Address. . . : fe80::1\n"
      "   IPv4 Address. . . : 10.05.5.5\n"           // leading zero: not dotted decimal
      "   IPv4 Address. . . : 10.6.6\n"
      "IPv4 Address. . . : 10.7.7.7\n"              // not indented: a heading
      "   IPv4 Address. . . : 10.8.8.8\n");
  std::vector<std::pair<std::string, std::string>> got;
  for (auto const& c : parsed) got.emplace_back(c.adapter, c.address.to_string());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"", "10.1.1.1"},
                                                                  {"Heading A", "10.2.2.2"},
                                                                  {"Heading A", "10.3.3.3"},
                                                                  {"IPv4 Address. . . : 10.7.7.7", "10.8.8.8"}}));
}

TEST(LanAddress, LaterListingWinsEqualScoresAndHigherScoresWinAnywhere) {
  auto const pick = [](char const* listing) { return choose_lan_address(parse_adapter_listing(listing)); };
  EXPECT_EQ(pick("A:\n IPv4 Address: 10.0.0.5\nB:\n IPv4 Address: 192.168.1.20\n"), ip("192.168.1.20"));
  EXPECT_EQ(pick("B:\n IPv4 Address: 192.168.1.20\nA:\n IPv4 Address: 10.0.0.5\n"), ip("192.168.1.20"));
  EXPECT_EQ(pick("A:\n IPv4 Address: 192.168.1.2\nB:\n IPv4 Address: 192.168.9.9\n"), ip("192.168.9.9"));
  EXPECT_EQ(pick(" IPv4 Address: 8.8.4.4\n"), ip("8.8.4.4"));  // no heading, no keyword
}

TEST(LanAddress, VirtualAdapterHeadingsInAnyCase) {
  // Matching ignores case and finds keywords inside longer words, as tun inside Tunnel.
  constexpr std::array<std::pair<std::string_view, bool>, 10> cases{{
      {"Ethernet adapter vEthernet (Default Switch):", true},
      {"Ethernet adapter VETHERNET (WSL):", true},
      {"Ethernet adapter wsl:", true},
      {"Tunnel adapter Teredo Tunneling Pseudo-Interface:", true},  // "tun" inside "tunnel"
      {"Ethernet adapter Bluetooth Network Connection:", true},
      {"Ethernet adapter Hyper-V Virtual Ethernet Adapter:", true},
      {"Bridge adapter virbr0:", true},
      {"Wireless LAN adapter Wi-Fi:", false},
      {"Ethernet adapter Ethernet 2:", false},
      {"", false},
  }};
  for (auto const& [adapter, is_virtual] : cases) {
    SCOPED_TRACE(adapter);
    EXPECT_EQ(is_virtual_adapter(adapter), is_virtual);
  }
}

TEST(LanAddress, ScoresAndUnusableAddresses) {
  // Expected scores are 100 for 192.168, 90 for 10, 40 for 172.16 through 172.31 and 10 for the
  // rest. Unusable addresses still score, so exclusion is a separate check: 198.18 and 198.19 are
  // unusable but 198.20 is not, and 169.254 is but 169.253 is not.
  constexpr std::array<std::tuple<char const*, int, bool>, 14> cases{{
      {"192.168.0.1", 100, false},   {"10.255.0.1", 90, false},      {"172.16.0.1", 40, false},
      {"172.31.255.1", 40, false},   {"172.32.0.1", 10, false},      {"172.15.0.1", 10, false},
      {"198.20.0.1", 10, false},     {"198.19.0.1", 10, true},       {"198.18.5.5", 10, true},
      {"169.254.1.1", 10, true},     {"127.0.0.1", 10, true},        {"0.1.2.3", 10, true},
      {"255.255.255.255", 10, true}, {"169.253.1.1", 10, false},
  }};
  for (auto const& [text, score, unusable] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lan_address_score(ip(text)), score);
    EXPECT_EQ(is_unusable_lan_address(ip(text)), unusable);
  }
}

TEST(LanAddress, FallbackOnlyWithoutAChoiceAndOnlyWhenUsable) {
  int calls = 0;
  // Each fallback counts its calls, and an empty text makes it answer no address.
  auto const answer = [&](char const* text) {
    return RouteFallback([&calls, text]() -> std::optional<Ipv4> {
      ++calls;
      if (!*text) return std::nullopt;
      return ip(text);
    });
  };
  // The listing gives a choice, so the fallback is never asked.
  EXPECT_EQ(discover_lan_ipv4_from(" IPv4 Address: 10.0.0.9\n", answer("192.168.7.7")), ip("10.0.0.9"));
  EXPECT_EQ(calls, 0);
  // The German fixture gives no candidates, so the fallback's address is taken.
  EXPECT_EQ(discover_lan_ipv4_from(fixture("ipconfig_german.txt"), answer("192.168.178.20")), ip("192.168.178.20"));
  // With an empty listing only the fallback is left, and a loopback, link-local or missing answer
  // all give no address.
  EXPECT_FALSE(discover_lan_ipv4_from("", answer("127.0.0.1")));
  EXPECT_FALSE(discover_lan_ipv4_from("", answer("169.254.3.3")));
  EXPECT_FALSE(discover_lan_ipv4_from("", answer("")));
  // One call for each of the four discoveries that had no choice.
  EXPECT_EQ(calls, 4);
}

TEST(LanAddress, LanUrl) {
  EXPECT_EQ(lan_url(ip("192.168.1.20"), 51234), "http://192.168.1.20:51234/");
  // Port 0 is printed as given, and no address gives no URL rather than a partial one.
  EXPECT_EQ(lan_url(ip("10.0.0.1"), 0), "http://10.0.0.1:0/");
  EXPECT_EQ(lan_url(std::nullopt, 51234), std::nullopt);
}

}  // namespace
}  // namespace vt::tunnel
