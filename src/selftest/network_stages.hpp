#pragma once
// The stages after the local ones: the LAN link over a second server on every interface, the
// public link through the tunnel helper, and the stable link of the link service. What they reach
// outside the program (the LAN address, the helper, the tunnel start, the waits) comes in a
// `NetworkEnvironment`, so tests can put fakes and short waits in place of the real ones.
#include "core/asio.hpp"
#include "core/result.hpp"
#include "selftest/run_state.hpp"
#include "server/server.hpp"
#include "stable_link/link_transport.hpp"
#include "tunnel/lan_address.hpp"
#include "tunnel/tunnel_helper.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vt::selftest {

inline constexpr int kPublicListingTries = 6;
inline constexpr std::chrono::seconds kPublicListingPause{5};
inline constexpr std::string_view kStableDataFolderName = "vantorel-selftest-stable";

inline constexpr std::string_view kLanStage = "lan.address";
inline constexpr std::string_view kPublicListingStage = "public.listing";
inline constexpr std::string_view kPublicDownloadStage = "public.download";
inline constexpr std::string_view kStableRegisterStage = "stable.register";
inline constexpr std::string_view kStableClearStage = "stable.clear";

inline constexpr std::string_view kNoLanAddressText = "no local IPv4 found (machine has no default route)";
inline constexpr std::string_view kNoHelperText = "bundled cloudflared not found";
inline constexpr std::string_view kTunnelFailedPrefix = "tunnel did not start: ";

using LanAddressFinder = std::function<std::optional<tunnel::Ipv4>()>;
using HelperFinder = std::function<std::optional<std::filesystem::path>()>;
// Called with named values only; the real one copies them into its coroutine.
using TunnelStarter =
    std::function<awaitable<Result<tunnel::TunnelHandle>>(std::filesystem::path helper, std::uint16_t port)>;

// Only the run time's one thread uses it; it must outlive run_network_stages.
struct NetworkEnvironment {
  LanAddressFinder lan_address;  // blocks the thread while it runs, as the real one does
  HelperFinder find_helper;
  TunnelStarter start_tunnel;
  std::chrono::steady_clock::duration listing_pause = kPublicListingPause;
  std::chrono::milliseconds link_timeout = stable_link::kStableLinkTimeout;  // each link-service call
  std::chrono::steady_clock::duration server_stop_wait = server::kStopWait;  // the LAN stage's server
};

// The real LAN address, helper search and tunnel start, with the fixed waits.
NetworkEnvironment default_network_environment();

// The first helper candidate that is an existing regular file. Looks in no resource folder of the
// desktop framework: the self-test runs without it.
std::optional<std::filesystem::path> find_helper_standalone();

// Every network stage that the options ask for, in run order; a started tunnel is stopped before
// this returns (the caller stops the main server afterwards). Needs the main server running and
// the session cookie of the local stages.
awaitable<void> run_network_stages(SelftestRun& run, NetworkEnvironment const& env);

// `lan.address`: a second server on every interface, signed in and listed over the LAN address.
awaitable<SelftestStage> lan_address_stage(SelftestRun& run, NetworkEnvironment const& env);

// `public.listing` (up to six tries, `pause` before each but the first) and `public.download`
// over `public_base` ("https://…/"), appended to the run's stages.
awaitable<void> run_public_stages(SelftestRun& run, std::string const& public_base,
                                  std::chrono::steady_clock::duration pause);

// `stable.register` and, after a successful publish, `stable.clear`, appended to the run's stages.
awaitable<void> run_stable_stages(SelftestRun& run, std::string const& public_base, NetworkEnvironment const& env);

}  // namespace vt::selftest
