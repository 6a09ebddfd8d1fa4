// The adapter listing in ipconfig text form, and the choice of the LAN address from it.
#include "fuzz_check.hpp"

#include "tunnel/lan_address.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const listing(reinterpret_cast<char const*>(data), size);
  auto const candidates = tunnel::parse_adapter_listing(listing);
  for (auto const& candidate : candidates) {
    // Dotted decimal reads back as itself.
    auto const again = tunnel::parse_dotted_ipv4(candidate.address.to_string());
    VT_FUZZ_CHECK(again && *again == candidate.address);
  }
  auto const chosen = tunnel::discover_lan_ipv4_from(listing, [] { return std::nullopt; });
  if (chosen) {
    VT_FUZZ_CHECK(!tunnel::is_unusable_lan_address(*chosen));
    bool listed = false;
    for (auto const& candidate : candidates) listed = listed || candidate.address == *chosen;
    VT_FUZZ_CHECK(listed);
  }
  // The first line alone, read as an address.
  if (auto const address = tunnel::parse_dotted_ipv4(listing.substr(0, listing.find('\n'))))
    VT_FUZZ_CHECK(address->to_string() == listing.substr(0, listing.find('\n')));
  return 0;
}
