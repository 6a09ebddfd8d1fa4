#pragma once
// The machine's IPv4 interface addresses, and the one question that picks the address the system
// would use for the internet.
//
// The listing is rendered in the text form of the Windows `ipconfig` command, so that one parser
// and one set of adapter rules (keywords in the adapter heading) serve every platform. The kind of
// each interface is spelled into its heading with the words those rules look for.
#include "core/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::platform {

enum class InterfaceKind { ethernet, wireless, bridge, tunnel, loopback };

struct InterfaceAddress {
  std::string name;  // the kernel's interface name (or alias label such as "eth0:1")
  InterfaceKind kind = InterfaceKind::ethernet;
  asio::ip::address_v4 address;
};

// The IPv4 addresses of interfaces that are up and running, in the system's order. Empty when
// the system cannot list them.
std::vector<InterfaceAddress> list_ipv4_interfaces();

// `ipconfig`-style text: per run of entries with the same name a heading
// "{Kind} adapter {name}:" followed by indented "IPv4 Address. . . : {address}" lines.
std::string render_adapter_listing(std::vector<InterfaceAddress> const& entries);

// render_adapter_listing(list_ipv4_interfaces()).
std::string adapter_listing();

// The local address the system picks for a UDP socket bound to 0.0.0.0:0 and connected to
// `target`:`port`. Connecting a UDP socket sends nothing; it only selects the route. None on any
// failure.
std::optional<asio::ip::address_v4> udp_route_local_ipv4(asio::ip::address_v4 target, std::uint16_t port);

}  // namespace vt::platform
