// The stable-link stages against the fake link service on loopback: the normal round trip, and
// services that misbehave, each of which must end in a failing stage with the link error's text
// within the client's deadline.
#include "fakes/fake_link_service.hpp"
#include "selftest/network_fixture.hpp"
#include "stable_link/link_transport.hpp"
#include "stable_link/secret.hpp"
#include "stable_link/stable_link_client.hpp"

#include <array>
#include <fstream>

namespace vt::selftest::test {
namespace {

using vt::test::LinkScenario;

constexpr std::string_view kPublicBase = "https://stub-host.trycloudflare.com/";

// The link-service calls' deadline where no call should reach it: a loaded machine may take
// seconds for a call that answers, so only a hang waits this long. A test of a call that never
// ends passes the run's short one.
constexpr std::chrono::milliseconds kPatientLink = std::chrono::minutes(3);

class StableStagesTest : public ::testing::Test {
 protected:
  vt::test::TempTree temp;
  vt::test::ScopedEnv env;
  vt::test::FakeLinkService service;

  void SetUp() override {
    env.set("TMPDIR", temp.path().string());
    env.set("VANTOREL_LINK_ENDPOINT", std::nullopt);
  }

  fs::path data_folder() const { return temp.path() / "vantorel-selftest-stable"; }

  std::string stable_url() const {
    return service.base_url() + "/s/" + stable_link::stable_link_slug(stable_link::load_or_make_secret(data_folder()));
  }

  std::vector<SelftestStage> run_stable(std::string public_base = std::string(kPublicBase),
                                       std::chrono::milliseconds link_timeout = kPatientLink) {
    return run_stable_at(service.base_url(), std::move(public_base), link_timeout);
  }

  std::vector<SelftestStage> run_stable_at(std::string endpoint, std::string public_base,
                                           std::chrono::milliseconds link_timeout = kPatientLink) {
    std::vector<SelftestStage> stages;
    auto task = [](std::string endpoint, std::string public_base, std::chrono::milliseconds link_timeout,
                   std::vector<SelftestStage>& stages) -> awaitable<void> {
      SelftestRun run;
      run.options.stable_link = true;
      run.options.stable_endpoint = endpoint;
      run.client = make_http_client().value();
      NetworkEnvironment net = loopback_environment();
      net.link_timeout = link_timeout;
      co_await run_stable_stages(run, public_base, net);
      stages = std::move(run.stages);
    };
    run_task(task(std::move(endpoint), std::move(public_base), link_timeout, stages), std::chrono::minutes(5));
    return stages;
  }
};

TEST_F(StableStagesTest, PublishedLinkRedirectsIntoTheTunnelDomainAndStopsResolvingOnceCleared) {
  auto const stages = run_stable();
  ASSERT_EQ(stages.size(), 2u);
  auto const url = stable_url();
  EXPECT_EQ(stages[0].name, "stable.register");
  EXPECT_TRUE(stages[0].ok);
  EXPECT_EQ(stages[0].status, 302);
  EXPECT_EQ(stages[0].detail, url + " -> https://stub-host.trycloudflare.com/");
  EXPECT_EQ(stages[1].name, "stable.clear");
  EXPECT_TRUE(stages[1].ok);
  EXPECT_EQ(stages[1].status, 410);
  EXPECT_EQ(stages[1].detail, "permanent link must stop resolving");

  std::vector<std::string> seen;
  for (auto const& request : service.requests()) {
    seen.push_back(request.method + " " + request.target);
    for (auto const& [name, value] : request.headers) EXPECT_NE(name, "Cookie") << "the stable URL gets no cookie";
  }
  std::string const get = "GET " + url.substr(service.base_url().size());
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /v1/update", get, "POST /v1/clear", get}));
  EXPECT_EQ(fs::status(data_folder()).permissions(), fs::perms::owner_all);

  // The secret stays in the self-test's folder: the next run publishes under the same URL.
  auto const again = run_stable();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].detail, stages[0].detail);
}

TEST_F(StableStagesTest, MisbehavingServicesFailRegisterWithTheLinkErrorAndSkipClear) {
  struct Case {
    char const* what;
    LinkScenario scenario;
    char const* detail;  // exact, or the start of it when `prefix_only`
    bool prefix_only;
  };
  constexpr std::array cases{
      Case{"stalls", LinkScenario::stall, "无法连接固定入口服务：", true},
      Case{"trickles its body", LinkScenario::trickle, "固定入口服务响应异常", false},
      Case{"closes mid reply", LinkScenario::close_mid_reply, "固定入口服务响应异常", false},
      Case{"sends 32 MiB", LinkScenario::huge_body, "固定入口服务响应异常", false},
      Case{"sends cut-off JSON", LinkScenario::malformed_json, "固定入口服务响应异常", false},
      Case{"repeats a key", LinkScenario::repeated_keys, "固定入口服务响应异常", false},
      Case{"redirects", LinkScenario::redirect, "固定入口服务返回错误（HTTP 307）", false},
  };
  for (auto const& [what, scenario, detail, prefix_only] : cases) {
    SCOPED_TRACE(what);
    // Only these end by the call's deadline; the others end by their own fault.
    bool const by_deadline = scenario == LinkScenario::stall || scenario == LinkScenario::trickle;
    service.set_scenario(scenario);
    // A fault that shows in the reply gets a deadline that only guards against a hang: a loaded
    // machine may take longer than the short one to read a huge body up to its limit.
    auto const stages =
        run_stable(std::string(kPublicBase), by_deadline ? loopback_environment().link_timeout : kPatientLink);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].name, "stable.register");
    EXPECT_FALSE(stages[0].ok);
    EXPECT_EQ(stages[0].status, std::nullopt);
    if (prefix_only) {
      EXPECT_TRUE(stages[0].detail.starts_with(detail)) << stages[0].detail;
    } else {
      EXPECT_EQ(stages[0].detail, detail);
    }
    // The stalled call names the deadline that ended it: the run's short one, not the service's
    // real one.
    if (scenario == LinkScenario::stall) {
      auto const short_one = std::to_string(loopback_environment().link_timeout.count());
      EXPECT_TRUE(stages[0].detail.ends_with("timed out after " + short_one + " ms")) << stages[0].detail;
    }
  }
}

TEST_F(StableStagesTest, RefusalsUnreachableServicesAndBadTargetsGiveTheirTexts) {
  service.set_canned_reply(403, R"({"ok":false,"error":"slot taken"})");
  auto const refused = run_stable();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].detail, "固定入口服务拒绝了这次请求：slot taken");

  service.set_canned_reply(500, R"({"ok":false})");
  auto const status = run_stable();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].detail, "固定入口服务返回错误（HTTP 500）");

  auto const unreachable = run_stable_at("http://127.0.0.1:1", std::string(kPublicBase));
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_TRUE(unreachable[0].detail.starts_with("无法连接固定入口服务：")) << unreachable[0].detail;

  auto const before = service.requests().size();
  auto const plain = run_stable("http://127.0.0.1:5/");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].detail, "固定入口生成失败：隧道地址无效");
  EXPECT_EQ(service.requests().size(), before) << "an invalid target is refused before any request";
}

// The service answers success without keeping the link: the stable URL is unknown (404), so
// register fails, and clear still runs and fails too.
TEST_F(StableStagesTest, AFailedRegisterCheckStillClears) {
  std::string const unknown = service.base_url() + "/s/unknown";
  service.set_canned_reply(200, R"({"ok":true,"url":")" + unknown + R"("})");
  auto const stages = run_stable();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_FALSE(stages[0].ok);
  EXPECT_EQ(stages[0].status, 404);
  EXPECT_EQ(stages[0].detail, unknown + " -> ");
  EXPECT_FALSE(stages[1].ok);
  EXPECT_EQ(stages[1].status, 404);
}

// A service that says it cleared but did not: the stable URL still redirects, so clear fails 302.
TEST_F(StableStagesTest, ALinkThatStillRedirectsAfterClearingFailsClear) {
  std::string const url = stable_url();
  run_task([](stable_link::StableLinkClient client) -> awaitable<void> {
    std::string target(kPublicBase);
    auto published = co_await stable_link::publish_stable_link(client, std::move(target));
    EXPECT_TRUE(published.has_value());
  }(stable_link::new_stable_link_client(data_folder(), service.base_url())));
  service.set_canned_reply(200, R"({"ok":true,"url":")" + url + R"("})");
  auto const stages = run_stable();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_TRUE(stages[0].ok) << stages[0].detail;
  EXPECT_FALSE(stages[1].ok);
  EXPECT_EQ(stages[1].status, 302);
}

}  // namespace
}  // namespace vt::selftest::test
