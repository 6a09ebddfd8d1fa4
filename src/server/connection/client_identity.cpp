#include "server/connection/client_identity.hpp"

#include <algorithm>
#include <iterator>

namespace vt::server {

namespace {

// A mapped IPv4 address (::ffff:a.b.c.d) is the IPv4 client it carries, so both spellings of one
// visitor count together.
asio::ip::address plain(asio::ip::address const& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

std::optional<asio::ip::address> forwarded_client(boost::beast::http::fields const& headers) {
  auto const range = headers.equal_range("cf-connecting-ip");
  if (range.first == range.second || std::next(range.first) != range.second) return std::nullopt;
  // The parser has already dropped the blanks around a header value.
  std::string_view const value = range.first->value();
  boost::system::error_code ec;
  auto const address = asio::ip::make_address(value, ec);
  // make_address also takes an IPv6 scope ("fe80::1%eth0"): no forwarded address carries one.
  if (ec || value.find('%') != std::string_view::npos) return std::nullopt;
  return address;
}

asio::ip::address visitor_address(asio::ip::address const& peer, boost::beast::http::fields const& headers) {
  asio::ip::address const address = plain(peer);
  if (address.is_loopback())
    if (auto forwarded = forwarded_client(headers)) return plain(*forwarded);
  return address;
}

}  // namespace

std::string visitor_client(asio::ip::address const& peer, boost::beast::http::fields const& headers) {
  asio::ip::address const address = visitor_address(peer, headers);
  if (!address.is_v6()) return address.to_string();
  asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::make_address_v6(bytes).to_string() + "/64";
}

}  // namespace vt::server
