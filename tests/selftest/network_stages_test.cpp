// The LAN and public stages against the program's own file server on loopback, with the fake
// tunnel helper; no request ever leaves the machine (addresses the helper prints are replaced by
// the local port before anything is sent).
#include "selftest/network_fixture.hpp"

#include <array>
#include <regex>

namespace vt::selftest::test {
namespace {

using vt::test::FakeHelper;
using Clock = std::chrono::steady_clock;

std::vector<std::string> stage_names(SelftestResult const& r) {
  std::vector<std::string> names;
  for (auto const& s : r.stages) names.push_back(s.name);
  return names;
}

bool port_accepts(std::uint16_t port) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

TEST_F(NetworkStagesTest, LanStageSignsInOverTheLanAddressAndStopsItsServer) {
  auto const r = run_network(options(true, false), loopback_environment());
  ASSERT_EQ(stage_names(r), std::vector<std::string>{"lan.address"});
  auto const& lan = r.stages[0];
  EXPECT_TRUE(lan.ok) << lan.detail;
  EXPECT_EQ(lan.status, 200);
  std::smatch m;
  std::regex const reached(R"(http://127\.0\.0\.1:(\d+)/ reached from the LAN interface)");
  ASSERT_TRUE(std::regex_match(lan.detail, m, reached)) << lan.detail;
  EXPECT_FALSE(port_accepts(static_cast<std::uint16_t>(std::stoi(m[1])))) << "the LAN server still listens";
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.qr);
}

TEST_F(NetworkStagesTest, LanStageFailuresCarryNoStatusAndTheRunGoesOn) {
  auto no_address = loopback_environment();
  no_address.lan_address = [] { return std::optional<tunnel::Ipv4>(); };
  auto const without = run_network(options(true, true), no_address);
  ASSERT_EQ(stage_names(without), (std::vector<std::string>{"lan.address", "public.listing", "public.download"}));
  EXPECT_EQ(without.stages[0].detail, "no local IPv4 found (machine has no default route)");
  EXPECT_EQ(without.stages[0].status, std::nullopt);
  EXPECT_TRUE(without.stages[1].ok) << without.stages[1].detail;

  // A folder that vanished under the run: the LAN server cannot start and says why.
  auto const gone = temp.path() / "gone";
  auto const vanish = [&](SelftestRun& run) { run.folder = gone; };
  auto const unstartable = run_network(options(true, false), loopback_environment(), {.before = vanish, .after = {}});
  ASSERT_EQ(unstartable.stages.size(), 1u);
  EXPECT_FALSE(unstartable.stages[0].ok);
  EXPECT_EQ(unstartable.stages[0].status, std::nullopt);
  EXPECT_EQ(unstartable.stages[0].detail, "无法读取文件夹：" + gone.string());
}

TEST_F(NetworkStagesTest, PublicStagesReachTheServerThroughTheTunnelAndDrawTheQrCode) {
  auto const r = run_network(options(false, true), loopback_environment());
  ASSERT_EQ(stage_names(r), (std::vector<std::string>{"public.listing", "public.download"}));
  EXPECT_TRUE(std::regex_match(r.stages[0].detail, std::regex(R"(attempt 1 · \d+ bytes)"))) << r.stages[0].detail;
  EXPECT_EQ(r.stages[0].status, 200);
  EXPECT_TRUE(r.stages[1].ok) << r.stages[1].detail;
  EXPECT_EQ(r.stages[1].detail, std::to_string(marker_text(platform::current_process_id()).size()) + " bytes");
  EXPECT_TRUE(r.qr);
  EXPECT_TRUE(r.ok);
}

TEST_F(NetworkStagesTest, NoPublicMeansNoPublicOrStableStage) {
  auto const r = run_network(options(false, false, true), loopback_environment());
  EXPECT_TRUE(r.stages.empty());
  EXPECT_FALSE(r.qr);
  EXPECT_TRUE(r.ok);
}

TEST_F(NetworkStagesTest, AMissingHelperEndsThePublicBranchWithItsError) {
  auto net = loopback_environment();
  net.find_helper = [] { return std::optional<fs::path>(); };
  auto const r = run_network(options(true, true, true), net);
  EXPECT_EQ(stage_names(r), std::vector<std::string>{"lan.address"});
  EXPECT_EQ(r.error, "bundled cloudflared not found");
  EXPECT_FALSE(r.qr);
  EXPECT_FALSE(r.ok);
}

// What the environment's tunnel start saw: how often it ran and the failure it gave back.
struct StartRecord {
  int calls = 0;
  std::string error;
};

awaitable<Result<tunnel::TunnelHandle>> impatient_start(fs::path helper, std::uint16_t port,
                                                        std::chrono::steady_clock::duration url_wait,
                                                        StartRecord* record) {
  tunnel::TunnelTimings const impatient{url_wait, 300ms, 20ms};
  auto started = co_await tunnel::start_quick_tunnel(std::move(helper), port, impatient);
  ++record->calls;
  if (!started) record->error = started.error().text;
  co_return started;
}

// Helpers that never give an address: the branch ends with the tunnel's failure text, through the
// environment's start and its waits, and the helper is gone, even one that ignores every polite
// signal.
TEST_F(NetworkStagesTest, ATunnelThatDoesNotStartEndsTheBranchAndLeavesNoHelper) {
  struct Case {
    char const* scenario;
    char const* error_prefix;
    char const* error_part;
    bool helper_ends;  // else only the URL wait ends the start
  };
  constexpr char const* kTimedOut = "tunnel did not start: Cloudflare 隧道启动超时（45 秒内未拿到链接）";
  constexpr std::array cases{
      Case{"rate-limit",
           "tunnel did not start: Cloudflare 暂时限制了新建隧道的频率，请等 1–2 分钟后再试。", "", true},
      Case{"early-exit", kTimedOut, "No file cert.pem found", true},
      Case{"never-exit", kTimedOut, "(无输出)", false},
      Case{"bad-url", kTimedOut, "plain-host", false},
  };
  for (auto const& [scenario, error_prefix, error_part, helper_ends] : cases) {
    SCOPED_TRACE(scenario);
    // A helper that ends by itself gets an hour: its end must be what ends the start. Otherwise the
    // wait must outlast the lines the helper writes first; a round in which a loaded machine let it
    // write none in time is run again with twice the wait.
    std::chrono::steady_clock::duration url_wait = helper_ends ? 1h : 1500ms;
    for (int round = 0;; ++round, url_wait *= 2) {
      SCOPED_TRACE(round);
      FakeHelper fake(scenario);
      auto net = loopback_environment();
      StartRecord start;
      net.start_tunnel = [&start, url_wait](fs::path helper, std::uint16_t port) {
        return impatient_start(std::move(helper), port, url_wait, &start);
      };
      auto const r = run_network(options(false, true, true), net);
      EXPECT_FALSE(vt::test::process_exists(fake.record().pid()));
      bool const lines_came_late = !helper_ends && round < 3 && r.error && r.error->starts_with(kTimedOut) &&
                                   r.error->find(error_part) == std::string::npos;
      if (lines_came_late) continue;
      // The failure is the one of the environment's start, not of a start with the real waits.
      EXPECT_EQ(start.calls, 1);
      EXPECT_EQ(r.error, std::string(kTunnelFailedPrefix) + start.error);
      EXPECT_TRUE(r.stages.empty());
      ASSERT_TRUE(r.error.has_value());
      EXPECT_TRUE(r.error->starts_with(error_prefix)) << *r.error;
      EXPECT_NE(r.error->find(error_part), std::string::npos) << *r.error;
      EXPECT_FALSE(r.qr);
      break;
    }
  }
}

// Hostile helpers that do give an address: output floods and lines of megabytes must neither stall
// the stages (they share the one thread with the helper's readers) nor outlive the run.
TEST_F(NetworkStagesTest, HelpersThatFloodTheirOutputStillLetEveryStagePass) {
  for (char const* scenario : {"flood", "huge-line"}) {
    SCOPED_TRACE(scenario);
    FakeHelper fake(scenario);
    auto net = loopback_environment();
    net.start_tunnel = fake_helper_on_loopback;
    bool stopped_with_the_stages = false;
    auto const helper_gone = [&] { stopped_with_the_stages = !vt::test::process_exists(fake.record().pid()); };
    auto const r = run_network(options(true, true), net, {.before = {}, .after = helper_gone});
    ASSERT_EQ(stage_names(r), (std::vector<std::string>{"lan.address", "public.listing", "public.download"}));
    for (auto const& stage : r.stages) EXPECT_TRUE(stage.ok) << stage.name << ": " << stage.detail;
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_TRUE(r.qr);
    EXPECT_TRUE(stopped_with_the_stages) << "the tunnel must be stopped before the main server";
  }
}

struct ListingRun {
  std::vector<SelftestStage> stages;
  int requests = 0;
  Clock::duration elapsed{};
};

// The public stages against a listing that fails `failures` times first (or a closed port).
ListingRun public_stages_against(int failures, bool closed_port = false) {
  ListingRun out;
  run_task([](int failures, bool closed_port, ListingRun& out) -> awaitable<void> {
    auto const ex = co_await asio::this_coro::executor;
    auto flaky = start_flaky_listing(ex, failures);
    SelftestRun run;
    run.client = make_http_client().value();
    run.cookie = "vantorel_session=x";
    run.marker = "vantorel-selftest-1";
    std::uint16_t const port = closed_port ? 1 : flaky->port;
    std::string const base = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto const began = Clock::now();
    co_await run_public_stages(run, base, 20ms);
    out.elapsed = Clock::now() - began;
    out.stages = std::move(run.stages);
    out.requests = flaky->requests;
  }(failures, closed_port, out));
  return out;
}

TEST(PublicListing, RetriesUpToSixTimesWithAPauseBeforeEachButTheFirst) {
  auto const third = public_stages_against(2);
  ASSERT_EQ(third.stages.size(), 2u);
  EXPECT_TRUE(third.stages[0].ok);
  EXPECT_EQ(third.stages[0].name, "public.listing");
  EXPECT_TRUE(third.stages[0].detail.starts_with("attempt 3 · ")) << third.stages[0].detail;
  EXPECT_GE(third.elapsed, 40ms);
  EXPECT_EQ(third.requests, 4);  // three listings, one download

  auto const never = public_stages_against(100);
  ASSERT_EQ(never.stages.size(), 2u);
  EXPECT_FALSE(never.stages[0].ok);
  EXPECT_EQ(never.stages[0].status, 503);
  EXPECT_EQ(never.stages[0].detail, "attempt 6 · 14 bytes");
  EXPECT_GE(never.elapsed, 100ms);
  EXPECT_EQ(never.requests, 7);  // six listings, and the download is still tried once
  EXPECT_EQ(never.stages[1].name, "public.download");
  EXPECT_EQ(never.stages[1].status, 503);
}

TEST(PublicListing, AnUnreachableAddressFailsEveryTryWithoutAStatus) {
  auto const r = public_stages_against(0, true);
  ASSERT_EQ(r.stages.size(), 2u);
  for (auto const& stage : r.stages) {
    SCOPED_TRACE(stage.name);
    EXPECT_FALSE(stage.ok);
    EXPECT_EQ(stage.status, std::nullopt);
    EXPECT_FALSE(stage.detail.empty());
  }
  EXPECT_TRUE(r.stages[0].detail.starts_with("attempt 6 · ")) << r.stages[0].detail;
}

}  // namespace
}  // namespace vt::selftest::test
