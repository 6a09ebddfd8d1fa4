// The order of the network stages and the public branch around the tunnel: the helper search, the
// tunnel start and stop, and the QR code of the public link.
#include "selftest/network_stages.hpp"

#include "qr/qr_svg.hpp"
#include "tunnel/helper_locate.hpp"

#include <utility>

namespace vt::selftest {

namespace fs = std::filesystem;

namespace {

// Ends the branch with the run's error when the helper is missing or the tunnel does not start.
awaitable<std::optional<tunnel::TunnelHandle>> open_tunnel(SelftestRun& run, NetworkEnvironment const& env) {
  auto helper = env.find_helper();
  if (!helper) {
    run.error = std::string(kNoHelperText);
    co_return std::nullopt;
  }
  std::uint16_t const port = run.server->port;
  auto started = co_await env.start_tunnel(*helper, port);
  if (!started) {
    run.error = std::string(kTunnelFailedPrefix) + started.error().text;
    co_return std::nullopt;
  }
  co_return std::move(*started);
}

awaitable<void> run_public_branch(SelftestRun& run, NetworkEnvironment const& env) {
  auto opened = co_await open_tunnel(run, env);
  if (!opened) co_return;
  tunnel::TunnelHandle tunnel = std::move(*opened);
  std::string const public_base = tunnel.url + "/";
  // Only whether it can be drawn is reported; the picture itself is not kept.
  run.qr = qr::qr_svg(public_base).has_value();
  co_await run_public_stages(run, public_base, env.listing_pause);
  if (run.options.stable_link) co_await run_stable_stages(run, public_base, env);
  co_await tunnel::stop_tunnel(std::move(tunnel));
}

awaitable<Result<tunnel::TunnelHandle>> start_with_fixed_waits(fs::path helper, std::uint16_t port) {
  co_return co_await tunnel::start_quick_tunnel(std::move(helper), port);
}

}  // namespace

std::optional<fs::path> find_helper_standalone() { return tunnel::first_regular_file(tunnel::helper_candidates()); }

NetworkEnvironment default_network_environment() {
  NetworkEnvironment env;
  env.lan_address = [] { return tunnel::discover_lan_ipv4(); };
  env.find_helper = [] { return find_helper_standalone(); };
  env.start_tunnel = start_with_fixed_waits;
  return env;
}

awaitable<void> run_network_stages(SelftestRun& run, NetworkEnvironment const& env) {
  if (run.options.lan) {
    auto lan = co_await lan_address_stage(run, env);
    run.stages.push_back(std::move(lan));
  }
  if (run.options.public_link) co_await run_public_branch(run, env);
}

awaitable<void> run_network_stages(SelftestRun& run) {
  NetworkEnvironment const env = default_network_environment();
  co_await run_network_stages(run, env);
}

}  // namespace vt::selftest
