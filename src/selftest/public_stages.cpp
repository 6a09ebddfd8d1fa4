// `public.listing` and `public.download`: the listing and download probes of the local stages,
// run again over the tunnel's public address. A fresh quick tunnel often needs a few seconds
// before the edge routes to it, so the listing is tried several times.
#include "selftest/network_stages.hpp"
#include "selftest/probes.hpp"

#include <utility>

namespace vt::selftest {

namespace {

awaitable<void> pause_for(std::chrono::steady_clock::duration pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

// The listing probe's outcome under the public name, its detail led by the attempt number.
SelftestStage listing_attempt(int attempt, SelftestStage const& probe) {
  std::string detail = "attempt " + std::to_string(attempt) + " · " + probe.detail;
  return make_stage(kPublicListingStage, probe.ok, probe.status, std::move(detail));
}

// Stops at the first passing try; after the last one the stage is that try's.
awaitable<SelftestStage> public_listing(SelftestRun& run, std::string const& public_base,
                                        std::chrono::steady_clock::duration pause) {
  SelftestStage stage;
  for (int attempt = 1; attempt <= kPublicListingTries; ++attempt) {
    if (attempt > 1) co_await pause_for(pause);
    auto probe = co_await probe_listing(run.client, public_base, run.cookie, kMarkerFileName);
    stage = listing_attempt(attempt, probe);
    if (stage.ok) break;
  }
  co_return stage;
}

}  // namespace

awaitable<void> run_public_stages(SelftestRun& run, std::string const& public_base,
                                  std::chrono::steady_clock::duration pause) {
  auto listing = co_await public_listing(run, public_base, pause);
  run.stages.push_back(std::move(listing));
  // Tried whatever the listing found: a download can pass where the listing page did not.
  auto download = co_await probe_download(run.client, public_base, run.cookie, run.marker);
  download.name = std::string(kPublicDownloadStage);
  run.stages.push_back(std::move(download));
}

}  // namespace vt::selftest
