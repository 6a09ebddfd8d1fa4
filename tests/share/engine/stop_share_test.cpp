// The stop routine and its paths: what each tells the desktop, the summary and its log line, the
// expiry timer, and a link service that stalls.
#include "fakes/fake_link_service.hpp"
#include "integration/live_server.hpp"
#include "share/engine/engine_fixture.hpp"
#include "share/share_desktop.hpp"

#include <regex>

namespace vt::share::test {
namespace {

TEST(ShareStatsJson, IsCompactInDeclaredOrderOrNull) {
  EXPECT_EQ(share_stats_json(ShareSummary{3, 1, 0, 2, 125}),
            R"({"views":3,"downloads":1,"zips":0,"uploads":2,"durationSecs":125})");
  EXPECT_EQ(share_stats_json(ShareSummary{UINT64_MAX, 0, 0, 0, 0}),
            R"({"views":18446744073709551615,"downloads":0,"zips":0,"uploads":0,"durationSecs":0})");
  EXPECT_EQ(share_stats_json(std::nullopt), "null");
}

TEST_F(EngineTest, StopShareAnswersTheSummaryThenNull) {
  auto const result = started();
  desktop->clear();
  auto const first = run(stop_share(app));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->views, 0u);
  EXPECT_FALSE(port_answers(result.port));
  EXPECT_EQ(desktop->told().size(), 1u);
  EXPECT_EQ(desktop->tooltips().at(0).name, kIdleTooltip);
  EXPECT_NE(log().find("[share] stop views=0 downloads=0 zips=0 uploads=0 secs=0"), std::string::npos);

  auto const second = run(stop_share(app));
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(generation(), 3u) << "one stored start and two stops";
  EXPECT_TRUE(with_state([](ShareState& s) {
    return !s.last_stats && !s.tunnel && !s.server && !s.stable_link && !s.helper_exited && !s.expiry_task &&
           !s.started_at && !s.shared_root;
  }));
  EXPECT_TRUE(desktop->events().empty());
  auto const text = log();
  EXPECT_EQ(text.find("stop views"), text.rfind("stop views")) << "one stop line";
}

TEST_F(EngineTest, SummaryCountsAndReportsTheLargerUploadCount) {
  auto const result = started();
  for (int i = 0; i < 3; ++i) vt::test::request(result.port, "GET", "/");
  vt::test::request(result.port, "GET", "/hello.txt");
  struct Case {
    std::uint64_t server, forwarder, reported;
  };
  std::uint64_t first_secs = 0;
  for (auto [server, forwarder, reported] : {Case{2, 3, 3}, Case{3, 2, 3}}) {
    if (!with_state([](ShareState& s) { return s.server.has_value(); })) started();
    auto const set_at = std::chrono::steady_clock::now();
    with_state([server, forwarder](ShareState& s) {
      s.server->stats->uploads = server;
      s.upload_count = forwarder;
      s.started_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(59'500);
      return 0;
    });
    auto const summary = run(stop_share(app));
    // Whole seconds, cut down: 59 when the stop follows within half a second, as it does unless
    // the machine stalls it; a stalled stop may count one more.
    auto const latest = std::chrono::floor<std::chrono::seconds>(59'500ms + (std::chrono::steady_clock::now() - set_at));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->uploads, reported);
    EXPECT_GE(summary->duration_secs, 59u);
    EXPECT_LE(summary->duration_secs, static_cast<std::uint64_t>(latest.count()));
    if (first_secs == 0) first_secs = summary->duration_secs;
  }
  EXPECT_NE(log().find("stop views=3 downloads=1 zips=0 uploads=3 secs=" + std::to_string(first_secs)), std::string::npos)
      << log();
}

TEST_F(EngineTest, TrayStopAndQuitTellTheDesktopWhatTheyDid) {
  started();
  desktop->clear();
  run(stop_from_tray(app));
  auto told = desktop->told();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].name, kIdleTooltip);
  EXPECT_EQ(told[1].name, "share://stopped");
  EXPECT_TRUE(std::regex_match(told[1].payload, std::regex(R"(\{"views":0,"downloads":0,"zips":0,"uploads":0,"durationSecs":\d+\})")));

  run(stop_from_tray(app));
  EXPECT_EQ(desktop->events().back().payload, "null");

  auto const result = started();
  desktop->clear();
  run(quit_after_stop(app));
  told = desktop->told();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, "exit");
  EXPECT_EQ(told[0].name, "0");
  EXPECT_FALSE(port_answers(result.port));
  auto const pid = std::stoi(vt::test::read_file(record_path()).substr(4));
  EXPECT_TRUE(eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); })) << "helper gone";
}

TEST_F(EngineTest, ExpiryStopsTheShareAtItsLifetime) {
  ShareOptions options;
  options.expiry = ShareExpiry::thirty_minutes;  // 1800 ms here
  auto const begun = std::chrono::steady_clock::now();
  auto const result = started(options);
  auto const stopped = desktop->wait_event("share://stopped");
  auto const elapsed = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(stopped);
  EXPECT_GE(elapsed, 1800ms);
  EXPECT_NE(stopped->payload, "null");
  EXPECT_EQ(desktop->tooltips().back().name, kIdleTooltip);
  EXPECT_FALSE(port_answers(result.port));
  EXPECT_NE(log().find("[share] stop views=0"), std::string::npos);
  EXPECT_EQ(generation(), 2u);
}

TEST_F(EngineTest, AnEarlierStopOrStartAbortsTheExpiryTimer) {
  ShareOptions options;
  options.expiry = ShareExpiry::thirty_minutes;
  // A round shows something only when its steps beat the lifetime: a timer that was due before
  // its stop or start came proves nothing. Such a round is tried again with a longer lifetime.
  bool judged = false;
  for (int round = 0; round < 5 && !judged; ++round) {
    SCOPED_TRACE(round);
    app->timings.expiry_second = 1ms * (1 << round);
    auto const lifetime = app->timings.expiry_second * 1800;
    desktop->clear();
    auto const begun = std::chrono::steady_clock::now();
    started(options);
    run(stop_share(app));
    started(options);
    started();  // a new start aborts the timer too
    auto const steps = std::chrono::steady_clock::now() - begun;
    if (steps >= lifetime) continue;
    std::this_thread::sleep_for(lifetime + 700ms);
    EXPECT_TRUE(desktop->events().empty()) << "no timer fired later";
    EXPECT_TRUE(with_state([](ShareState& s) { return s.server.has_value(); }));
    judged = true;
  }
  EXPECT_TRUE(judged) << "every round was slower than its lifetime";
}

TEST_F(EngineTest, AStallingLinkServiceDelaysTheStopByItsTimeoutOnly) {
  vt::test::FakeLinkService service;
  env.set("VANTOREL_LINK_ENDPOINT", service.base_url());
  ShareOptions options;
  options.use_stable_link = true;
  auto const result = started(options);
  EXPECT_TRUE(result.stable);
  EXPECT_TRUE(result.url.starts_with(service.base_url())) << result.url;
  EXPECT_NE(log().find("[stable] permanent link published"), std::string::npos);

  service.set_scenario(vt::test::LinkScenario::stall);
  // Short for the stop's call only: the publish above needed the patient wait. The share keeps the
  // client it published with, and the stop calls through that client.
  with_state([](ShareState& s) { return s.stable_link->timeout = 1s; });
  auto const asked_before = service.requests().size();
  auto const begun = std::chrono::steady_clock::now();
  // The service stalls for an hour: a stop without the call's time-out runs into the hang guard.
  auto const summary = run(stop_share(app), 3min);
  auto const elapsed = std::chrono::steady_clock::now() - begun;
  EXPECT_TRUE(summary.has_value());
  EXPECT_GE(elapsed, 900ms);
  // One call, given up at its time-out: not asked again.
  auto const requests = service.requests();
  ASSERT_EQ(requests.size(), asked_before + 1);
  EXPECT_EQ(requests.back().target, "/v1/clear");
  EXPECT_FALSE(port_answers(result.port));
}

TEST_F(EngineTest, AnUnreachableLinkServiceOnlyAddsANotice) {
  ShareOptions options;
  options.use_stable_link = true;
  auto const result = started(options);  // the endpoint is a closed loopback port
  EXPECT_FALSE(result.stable);
  EXPECT_TRUE(result.url.ends_with(".trycloudflare.com/")) << result.url;
  ASSERT_TRUE(result.notice);
  EXPECT_TRUE(result.notice->starts_with("无法连接固定入口服务：")) << *result.notice;
  EXPECT_FALSE(with_state([](ShareState& s) { return s.stable_link.has_value(); }));
}

}  // namespace
}  // namespace vt::share::test
