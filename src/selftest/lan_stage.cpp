// `lan.address`: what a visitor on the same network would do, against a second server that
// listens on every interface, reached over the machine's LAN address.
#include "selftest/network_stages.hpp"
#include "selftest/probes.hpp"

#include <utility>

namespace vt::selftest {

namespace {

// The main server's gate without ZIP or uploads, on every interface.
server::ServerConfig lan_server_config(SelftestRun const& run) {
  server::ServerConfig config;
  config.folder = run.folder;
  config.access_code = std::string(kAccessCode);
  config.website = false;
  config.allow_zip = false;
  config.allow_uploads = false;
  config.bind_all = true;
  return config;
}

// Signs in over the LAN base and lists it; only the cookie of the sign-in matters, not its status.
awaitable<SelftestStage> lan_round_trip(SelftestRun& run, std::string const& base) {
  auto signed_in = co_await selftest_sign_in(run.client, base);
  if (!signed_in || !signed_in->cookie) {
    std::string detail = "could not sign in over " + base;
    co_return make_stage(kLanStage, false, std::nullopt, std::move(detail));
  }
  auto request = selftest_request("GET", base, *signed_in->cookie);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(kLanStage, reply.error());
  std::string detail = base + " reached from the LAN interface";
  co_return make_stage(kLanStage, reply->status == 200, reply->status, std::move(detail));
}

}  // namespace

awaitable<SelftestStage> lan_address_stage(SelftestRun& run, NetworkEnvironment const& env) {
  auto const address = env.lan_address();
  if (!address) co_return make_stage_lit(kLanStage, false, std::nullopt, kNoLanAddressText);
  auto config = lan_server_config(run);
  auto started = co_await server::start_server(std::move(config));
  if (!started) co_return make_stage(kLanStage, false, std::nullopt, started.error().text);
  server::ServerHandle lan_server = std::move(*started);
  std::string const base = tunnel::lan_url(address, lan_server.port).value_or(std::string());
  auto stage = co_await lan_round_trip(run, base);
  co_await server::stop_server(std::move(lan_server), env.server_stop_wait);
  co_return stage;
}

}  // namespace vt::selftest
