/*
 * Lists the IPv4 addresses of interfaces that are up and running through getifaddrs, and classes
 * each by its flags and by what sysfs shows for its device. The list is rendered as ipconfig-style
 * text, with one heading per run of entries with the same name. udp_route_local_ipv4 asks the
 * kernel's routing by connecting a throwaway UDP socket and reading back its local address.
 */
#include "platform/interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <memory>

namespace vt::platform {

namespace {

// sysfs knows what a device is; an alias label "eth0:1" names the device "eth0".
bool device_has(std::string const& name, char const* entry) {
  // Keeps what comes before the first ':', so "eth0:1" gives "eth0"; a name without ':' stays
  // whole because npos takes the rest of the string.
  auto device = name.substr(0, name.find(':'));
  std::error_code ec;
  // The error_code overload makes a missing or unreadable sysfs entry answer false instead of
  // throwing.
  return std::filesystem::exists(std::filesystem::path("/sys/class/net") / device / entry, ec);
}

InterfaceKind kind_of(std::string const& name, unsigned flags) {
  if (flags & IFF_LOOPBACK) return InterfaceKind::loopback;
  // The tests run in order: a point-to-point or tun device counts as a tunnel before the bridge
  // and wireless checks are asked.
  if ((flags & IFF_POINTOPOINT) || device_has(name, "tun_flags")) return InterfaceKind::tunnel;
  if (device_has(name, "bridge")) return InterfaceKind::bridge;
  if (device_has(name, "wireless") || device_has(name, "phy80211")) return InterfaceKind::wireless;
  return InterfaceKind::ethernet;
}

char const* kind_label(InterfaceKind kind) {
  switch (kind) {
    case InterfaceKind::wireless: return "Wireless LAN adapter";
    case InterfaceKind::bridge: return "Bridge adapter";
    case InterfaceKind::tunnel: return "Tunnel adapter";
    case InterfaceKind::loopback: return "Loopback adapter";
    case InterfaceKind::ethernet: break;
  }
  return "Ethernet adapter";
}

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::vector<InterfaceAddress> list_ipv4_interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<InterfaceAddress> out;
  unsigned const wanted = IFF_UP | IFF_RUNNING;
  for (auto* it = raw; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    // Both flags must be set: an interface that is up but not running is skipped.
    if ((it->ifa_flags & wanted) != wanted) continue;
    auto const* sin = reinterpret_cast<sockaddr_in const*>(it->ifa_addr);
    std::string name = it->ifa_name;
    // s_addr is in network byte order; ntohl gives the host-order integer that address_v4 expects.
    out.push_back({name, kind_of(name, it->ifa_flags), asio::ip::address_v4(ntohl(sin->sin_addr.s_addr))});
  }
  return out;
}

std::string render_adapter_listing(std::vector<InterfaceAddress> const& entries) {
  std::string text = "\nIP Configuration\n\n";
  std::string const* current = nullptr;
  for (auto const& e : entries) {
    // Compares only with the previous entry's name, so a name that recurs after another interface
    // gets a second heading.
    if (!current || *current != e.name) {
      text += "\n";
      text += kind_label(e.kind);
      text += " " + e.name + ":\n\n";
      current = &e.name;
    }
    text += "   IPv4 Address. . . . . . . . . . . : " + e.address.to_string() + "\n";
  }
  return text;
}

std::string adapter_listing() { return render_adapter_listing(list_ipv4_interfaces()); }

std::optional<asio::ip::address_v4> udp_route_local_ipv4(asio::ip::address_v4 target, std::uint16_t port) {
  using udp = asio::ip::udp;
  asio::io_context ctx;
  udp::socket socket(ctx);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) socket.connect(udp::endpoint(target, port), ec);
  // local_endpoint is asked only when every earlier step succeeded; any error leaves ec set and
  // the result none.
  auto local = ec ? udp::endpoint() : socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return std::nullopt;
  return local.address().to_v4();
}

}  // namespace vt::platform
