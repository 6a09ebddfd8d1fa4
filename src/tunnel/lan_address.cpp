/*
 * Picks this computer's LAN IPv4 address from an ipconfig-style listing. Each non-indented line
 * names an adapter, and indented lines starting with "IPv4 Address" give an address under it.
 * Candidates in unusable ranges, or under adapters whose heading has a virtual word, are dropped;
 * the rest are scored by private range. Without any, the route fallback's answer is taken when it
 * is usable, and lan_url turns the result into the direct link.
 */
#include "tunnel/lan_address.hpp"

#include "core/unicode.hpp"
#include "platform/interfaces.hpp"

#include <array>

namespace vt::tunnel {

namespace {

// Adapter headings with any of these (lower-cased, plain substrings) are not the LAN.
constexpr std::array<std::string_view, 20> kVirtualAdapterWords{
    "utun", "tun", "tap", "ppp", "ipsec", "gif", "stf", "awdl", "llw", "bridge",
    "lo0", "loopback", "vethernet", "wsl", "hyper-v", "virtualbox", "vmware", "docker", "veth", "bluetooth"};

// Any fixed, globally routed address serves: the socket only learns its route, nothing is sent.
constexpr std::array<unsigned char, 4> kRouteProbe{1, 1, 1, 1};
constexpr std::uint16_t kRouteProbePort = 80;

std::optional<unsigned> parse_octet(std::string_view part) {
  // Leading zeros are refused, so "01" and "007" fail while "0" passes; "256" fails the range
  // test.
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

bool starts_with_white_space(std::string_view line) {
  auto const trimmed = trim_white_space(line);
  // A line counts as indented when trimming moved its start; a whitespace-only line also counts,
  // and it yields no address.
  return !line.empty() && (trimmed.empty() || trimmed.data() != line.data());
}

std::optional<Ipv4> address_of_line(std::string_view trimmed) {
  if (!to_lower_unicode(trimmed).starts_with("ipv4 address")) return std::nullopt;
  // The address follows the last colon. With no colon, rfind gives npos and npos + 1 wraps to 0,
  // so the whole line is parsed and fails.
  auto const colon = trimmed.rfind(':');
  return parse_dotted_ipv4(trim_white_space(trimmed.substr(colon + 1)));
}

}  // namespace

std::optional<Ipv4> parse_dotted_ipv4(std::string_view text) {
  Ipv4::bytes_type bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The fourth part takes all remaining text, so "1.2.3.4.5" fails on the part "4.5".
    auto const dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto octet = parse_octet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(*octet);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return Ipv4(bytes);
}

std::vector<LanCandidate> parse_adapter_listing(std::string_view listing) {
  std::string const text = lossy_utf8(listing);
  std::string_view rest = text;
  std::string adapter;
  std::vector<LanCandidate> out;
  while (!rest.empty()) {
    auto const lf = rest.find('\n');
    auto line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    // A carriage return is removed only from lines that ended in a line feed.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto const trimmed = trim_white_space(line);
    if (starts_with_white_space(line)) {
      if (auto address = address_of_line(trimmed)) out.push_back({adapter, *address});
    } else if (!trimmed.empty()) {
      adapter = std::string(trimmed);
    }
  }
  return out;
}

bool is_unusable_lan_address(Ipv4 address) {
  auto const b = address.to_bytes();
  return address == Ipv4::broadcast() || b[0] == 0 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 198 && (b[1] == 18 || b[1] == 19));
}

bool is_virtual_adapter(std::string_view adapter) {
  auto const lower = to_lower_unicode(adapter);
  for (auto word : kVirtualAdapterWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

int lan_address_score(Ipv4 address) {
  auto const b = address.to_bytes();
  if (b[0] == 192 && b[1] == 168) return 100;
  if (b[0] == 10) return 90;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return 40;
  return 10;
}

std::optional<Ipv4> choose_lan_address(std::vector<LanCandidate> const& candidates) {
  std::optional<Ipv4> best;
  int best_score = -1;
  for (auto const& c : candidates) {
    if (is_unusable_lan_address(c.address) || is_virtual_adapter(c.adapter)) continue;
    if (int const score = lan_address_score(c.address); score >= best_score) {
      best = c.address;
      best_score = score;
    }
  }
  return best;
}

std::optional<Ipv4> discover_lan_ipv4_from(std::string_view listing, RouteFallback const& fallback) {
  if (auto chosen = choose_lan_address(parse_adapter_listing(listing))) return chosen;
  // An empty fallback function counts as no answer.
  auto routed = fallback ? fallback() : std::nullopt;
  if (!routed || is_unusable_lan_address(*routed)) return std::nullopt;
  return routed;
}

std::optional<Ipv4> discover_lan_ipv4() {
  RouteFallback const route = [] { return platform::udp_route_local_ipv4(Ipv4(kRouteProbe), kRouteProbePort); };
  return discover_lan_ipv4_from(platform::adapter_listing(), route);
}

std::optional<std::string> lan_url(std::optional<Ipv4> address, std::uint16_t port) {
  if (!address) return std::nullopt;
  return "http://" + address->to_string() + ":" + std::to_string(port) + "/";
}

}  // namespace vt::tunnel
