#pragma once
// Who a visitor is, for the limits kept per client (wrong access codes, open uploads).
#include "core/asio.hpp"

#include <boost/beast/http/fields.hpp>

#include <string>

namespace vt::server {

// The client as every per-client limit counts it (wrong access codes, open uploads): the peer's
// address as text, without a port. The tunnel helper connects from a loopback address on behalf
// of every public visitor, so for such a connection the address it forwards in
// `cf-connecting-ip` names the client, when there is exactly one such header and it holds a plain
// IP address; a connection from any other address is its own client and its headers are never
// read. An IPv6 client is its /64 ("2001:db8:1:2::/64"): one subscriber is handed at least a whole
// /64 and may pick any address in it, so counted address by address one party would have endless
// allowances (and 40 of its addresses could spend the wrong-code limit of everyone).
std::string visitor_client(asio::ip::address const& peer, boost::beast::http::fields const& headers);

}  // namespace vt::server
