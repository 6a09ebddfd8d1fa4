// `stable.register` and `stable.clear`: publish the public link at the link service, check that
// the stable URL redirects into the quick-tunnel domain, clear it and check that it has stopped
// resolving.
#include "core/version.hpp"
#include "platform/private_temp_dir.hpp"
#include "selftest/network_stages.hpp"
#include "selftest/probes.hpp"
#include "stable_link/stable_link_client.hpp"

#include <system_error>
#include <utility>

namespace vt::selftest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClearedDetail = "permanent link must stop resolving";

// The self-test's own data folder, apart from the program's, so that its secret (and so its
// stable link) is not the owner's. Claimed as a private folder because it sits in the shared
// temp folder; when that fails the plain path is used and the secret is simply not saved.
fs::path stable_data_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  auto claimed = platform::claim_private_dir(temp, kStableDataFolderName);
  return claimed ? std::move(*claimed) : temp / kStableDataFolderName;
}

stable_link::StableLinkClient make_link_client(SelftestRun const& run, NetworkEnvironment const& env) {
  std::optional<std::string_view> endpoint;
  if (run.options.stable_endpoint) endpoint = *run.options.stable_endpoint;
  auto client = stable_link::new_stable_link_client(stable_data_folder(), endpoint);
  client.timeout = env.link_timeout;
  return client;
}

SelftestStage link_failure(std::string_view name, stable_link::StableLinkError const& error) {
  return make_stage(name, false, std::nullopt, stable_link::stable_link_error_text(error));
}

// Passes on 302 with a location in the quick-tunnel domain; the redirect is not followed.
awaitable<SelftestStage> stable_register(SelftestRun& run, std::string const& stable_url) {
  auto request = selftest_request("GET", stable_url, std::nullopt);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(kStableRegisterStage, reply.error());
  std::string const location = header_text(*reply, "location");
  std::string_view const domain = kQuickTunnelSuffix.substr(1);
  bool const ok = reply->status == 302 && location.find(domain) != std::string::npos;
  std::string detail = stable_url + " -> " + location;
  co_return make_stage(kStableRegisterStage, ok, reply->status, std::move(detail));
}

awaitable<SelftestStage> stable_clear(SelftestRun& run, std::string const& stable_url) {
  auto request = selftest_request("GET", stable_url, std::nullopt);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(kStableClearStage, reply.error());
  co_return make_stage_lit(kStableClearStage, reply->status == 410, reply->status, kClearedDetail);
}

// Clearing follows every successful publish, whatever the stable URL answered before.
awaitable<void> clear_and_check(SelftestRun& run, stable_link::StableLinkClient const& client,
                                std::string const& stable_url) {
  auto cleared = co_await stable_link::clear_stable_link(client);
  if (!cleared) {
    run.stages.push_back(link_failure(kStableClearStage, cleared.error()));
    co_return;
  }
  auto stage = co_await stable_clear(run, stable_url);
  run.stages.push_back(std::move(stage));
}

}  // namespace

awaitable<void> run_stable_stages(SelftestRun& run, std::string const& public_base, NetworkEnvironment const& env) {
  auto const client = make_link_client(run, env);
  std::string target = public_base;
  auto published = co_await stable_link::publish_stable_link(client, std::move(target));
  if (!published) {
    run.stages.push_back(link_failure(kStableRegisterStage, published.error()));
    co_return;
  }
  std::string const stable_url = std::move(*published);
  auto registered = co_await stable_register(run, stable_url);
  run.stages.push_back(std::move(registered));
  co_await clear_and_check(run, client, stable_url);
}

}  // namespace vt::selftest
