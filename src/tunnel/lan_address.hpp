#pragma once
// The computer's address on the local network, for the direct link that visitors on the same
// Wi-Fi use without the tunnel. Candidates come from an adapter listing in `ipconfig` text form
// (the platform renders its interfaces that way); virtual, tunnel and loopback adapters are passed
// over and home/office ranges preferred; without a candidate the system's route to the internet
// decides.
#include "core/asio.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tunnel {

using Ipv4 = asio::ip::address_v4;

struct LanCandidate {
  std::string adapter;  // the trimmed heading line of its section; empty before any heading
  Ipv4 address;
};

// Strict dotted decimal: four decimal parts of 1 to 3 digits, each at most 255, nothing else.
std::optional<Ipv4> parse_dotted_ipv4(std::string_view text);

// Every "IPv4 Address" line of the listing with the heading it stood under, in listing order.
std::vector<LanCandidate> parse_adapter_listing(std::string_view listing);

// 255.255.255.255, 0.x, 127.x, 169.254.x (link-local) and 198.18.0.0/15 (benchmark range).
bool is_unusable_lan_address(Ipv4 address);

// Whether the adapter heading names a virtual, tunnel, loopback or Bluetooth adapter.
bool is_virtual_adapter(std::string_view adapter);

// 192.168/16: 100, 10/8: 90, 172.16/12: 40, anything else: 10.
int lan_address_score(Ipv4 address);

// The usable candidate of a real adapter with the highest score; the later one wins a tie.
std::optional<Ipv4> choose_lan_address(std::vector<LanCandidate> const& candidates);

// choose_lan_address over the parsed listing; without a choice, the fallback's answer when it is
// usable.
using RouteFallback = std::function<std::optional<Ipv4>()>;
std::optional<Ipv4> discover_lan_ipv4_from(std::string_view listing, RouteFallback const& fallback);

// The LAN address of this computer from the system's adapter listing, else from a UDP socket
// connected to a public address (nothing is sent). Blocks briefly; cannot fail.
std::optional<Ipv4> discover_lan_ipv4();

// "http://{address}:{port}/", or none without an address.
std::optional<std::string> lan_url(std::optional<Ipv4> address, std::uint16_t port);

}  // namespace vt::tunnel
