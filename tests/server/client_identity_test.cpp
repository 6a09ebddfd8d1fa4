// Which client a request counts as for the limits kept per client.
#include "server/connection/client_identity.hpp"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

TEST(VisitorClient, OnlyLoopbackPeersAreNamedByTheForwardedAddress) {
  struct Case {
    char const* peer;
    std::vector<char const*> forwarded;  // cf-connecting-ip headers, in order
    char const* client;
  };
  Case const cases[] = {
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.7"}, "203.0.113.7"},
      {"::1", {"2001:db8::42"}, "2001:db8::/64"},
      {"::ffff:127.0.0.1", {"::ffff:198.51.100.2"}, "198.51.100.2"},  // both spellings of IPv4
      {"127.0.0.5", {"198.51.100.2"}, "198.51.100.2"},
      // A LAN peer speaks for itself, whatever it claims.
      {"192.168.1.20", {"203.0.113.7"}, "192.168.1.20"},
      {"::ffff:192.168.1.20", {}, "192.168.1.20"},
      // Anything but exactly one plain address is no forwarded client.
      {"127.0.0.1", {"203.0.113.7", "198.51.100.2"}, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.7, 10.0.0.1"}, "127.0.0.1"},
      {"127.0.0.1", {"fe80::1%eth0"}, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.7:443"}, "127.0.0.1"},
      {"127.0.0.1", {""}, "127.0.0.1"},
      {"127.0.0.1", {"example.com"}, "127.0.0.1"},
  };
  for (auto const& c : cases) {
    boost::beast::http::fields headers;
    std::string trace = c.peer;
    for (char const* value : c.forwarded) {
      headers.insert("cf-connecting-ip", value);
      trace += std::string(" | ") + value;
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(visitor_client(asio::ip::make_address(c.peer), headers), c.client);
  }
}

// An IPv6 client is its /64: one subscriber picks any address in it.
TEST(VisitorClient, AnIPv6ClientCountsByItsSlash64) {
  struct Case {
    char const* peer;
    char const* forwarded;  // cf-connecting-ip, or none
    char const* client;
  };
  Case const cases[] = {
      {"127.0.0.1", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"127.0.0.1", "2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"127.0.0.1", "2001:db8:1:3::1", "2001:db8:1:3::/64"},    // the next /64 is another client
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},              // IPv4 stays whole
      {"127.0.0.1", "::ffff:203.0.113.7", "203.0.113.7"},       // so does IPv4 spelt as IPv6
      {"2001:db8:9:9::5", "2001:db8:1:2::1", "2001:db8:9:9::/64"},  // a LAN peer is itself
      {"127.0.0.1", nullptr, "127.0.0.1"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " | " + (c.forwarded ? c.forwarded : "-"));
    boost::beast::http::fields headers;
    if (c.forwarded) headers.insert("cf-connecting-ip", c.forwarded);
    EXPECT_EQ(visitor_client(asio::ip::make_address(c.peer), headers), c.client);
  }
}

}  // namespace
}  // namespace vt::server
