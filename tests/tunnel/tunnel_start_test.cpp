// Starting the tunnel helper, through the fake helper program and shortened waits.
#include "tunnel/fake_helper.hpp"
#include "tunnel/tunnel_helper.hpp"
#include "tunnel/url_capture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace vt::tunnel {
namespace {

using namespace std::chrono_literals;
using test::FakeHelper;
using test::run_task;
using Clock = std::chrono::steady_clock;

// Waits that end early never reach these; the ones that must pass are short.
constexpr TunnelTimings kPatient = test::kPatientTunnel;
constexpr TunnelTimings kImpatient{400ms, 300ms, 20ms};
// For a wait that must run out only after the helper has written its lines: a sanitized helper
// on a busy machine can take a second to start, and far longer where the machine stalls it (see
// start_and_stop_after_output).
constexpr TunnelTimings kAfterOutput{2500ms, 300ms, 20ms};
// For a registration wait that must run out: the URL before it may come as late as a busy
// machine makes it, since that wait ends as soon as it does.
constexpr TunnelTimings kNoRegistration{kPatient.url_wait, 300ms, 20ms};
// For a start that only the helper's own end may end: a wait that sat out its deadline instead
// would not end within the test's run.
constexpr TunnelTimings kUntilHelperEnds{1h, 300ms, 20ms};

struct Outcome {
  bool started = false;
  std::string url;
  bool registered = false;
  std::string error;
  Clock::duration elapsed{};
};

// Starts the fake with `timings`; a started helper is stopped before the outcome returns.
Outcome start_and_stop(TunnelTimings timings) {
  Outcome out;
  run_task([](Outcome& out, TunnelTimings timings) -> awaitable<void> {
    auto const program = FakeHelper::program();
    auto const begin = Clock::now();
    auto result = co_await start_quick_tunnel(program, 51234, timings);
    out.elapsed = Clock::now() - begin;
    if (!result) {
      out.error = result.error().text;
      co_return;
    }
    out.started = true;
    out.url = result->url;
    out.registered = result->registered;
    co_await stop_tunnel(std::move(*result), 0ms);
  }(out, timings));
  return out;
}

// Like start_and_stop, for a start that must run out of its URL wait only after the helper has
// written what `written` looks for: a round whose helper a busy machine started too late for that
// is run again, its wait doubled. A start that loses the lines still fails every round.
Outcome start_and_stop_after_output(TunnelTimings timings, std::function<bool(std::string const&)> const& written) {
  Outcome out = start_and_stop(timings);
  for (int round = 1; round < 5 && !out.started && !written(out.error); ++round) {
    timings.url_wait *= 2;
    out = start_and_stop(timings);
  }
  return out;
}

bool has(std::string const& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(TunnelStart, CapturesTheBoxedUrlWaitsForRegistrationAndPassesTheSixArguments) {
  FakeHelper fake("normal");
  auto const out = start_and_stop(kPatient);
  ASSERT_TRUE(out.started) << out.error;
  auto const record = fake.record();
  EXPECT_EQ(out.url, record.one("url"));
  EXPECT_TRUE(std::regex_match(out.url, std::regex(R"(https://[a-z0-9-]+\.trycloudflare\.com)")));
  EXPECT_TRUE(out.registered);
  EXPECT_EQ(record.all("arg"), (std::vector<std::string>{FakeHelper::program().string(), "tunnel", "--url",
                                                         "http://127.0.0.1:51234", "--no-autoupdate", "--protocol",
                                                         "http2"}));
  EXPECT_FALSE(test::process_exists(record.pid()));
}

TEST(TunnelStart, HelperInheritsFolderAndEnvironmentAndNothingElse) {
  FakeHelper fake("normal");
  fake.set("VT_TUNNEL_TEST_MARK", "é ü $PATH; `x`");
  auto const old_sigpipe = std::signal(SIGPIPE, SIG_IGN);  // ignored here; the helper starts at the default
  int const inheritable = ::open("/dev/null", O_RDONLY);   // no close-on-exec flag: still not passed on
  auto const out = start_and_stop(kPatient);
  ::close(inheritable);
  std::signal(SIGPIPE, old_sigpipe);
  ASSERT_TRUE(out.started) << out.error;
  auto const record = fake.record();
  EXPECT_EQ(record.one("cwd"), std::filesystem::current_path().string());
  auto const env = record.all("env");
  EXPECT_NE(std::find(env.begin(), env.end(), "VT_TUNNEL_TEST_MARK=é ü $PATH; `x`"), env.end());
  EXPECT_EQ(record.one("stdin"), "/dev/null");
  EXPECT_EQ(record.all("fd"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(record.one("pdeathsig"), std::to_string(SIGKILL));
  EXPECT_EQ(record.one("sigpipe"), "default");
}

struct UrlCase {
  char const* scenario;
  bool registered;
};

TEST(TunnelStart, OutputShapesThatStillGiveTheUrl) {
  constexpr std::array cases{
      UrlCase{"crlf-split", true},      // the URL line in three writes, CRLF endings
      UrlCase{"invalid-utf8", true},    // the stream that turned invalid is not read for the URL
      UrlCase{"flood", true},           // megabytes of lines before the URL
      UrlCase{"huge-line", true},       // an 8 MiB line, and an unfinished 3 MiB one
      UrlCase{"no-registration", false},
  };
  for (auto const& [scenario, registered] : cases) {
    SCOPED_TRACE(scenario);
    FakeHelper fake(scenario);
    auto const out = start_and_stop(registered ? kPatient : kNoRegistration);
    ASSERT_TRUE(out.started) << out.error;
    EXPECT_EQ(out.url, fake.record().one("url"));
    EXPECT_EQ(out.registered, registered);
    if (!registered) {
      EXPECT_GE(out.elapsed, kNoRegistration.registration_wait);
    }
    EXPECT_FALSE(test::process_exists(fake.record().pid()));
  }
}

// The helper writes its fifteen lines to both streams at once, so they may arrive interleaved in
// any order. Whatever the order, the report holds the last twelve that arrived: of each stream, an
// unbroken run of its lines, in order, up to its last one.
TEST(TunnelStart, WithoutUrlTheHelperIsKilledAndTheLastTwelveLinesAreReported) {
  FakeHelper fake("no-url");
  fake.set("FAKE_CLOUDFLARED_GAP_MS", "0");
  constexpr TunnelTimings timings = kAfterOutput;
  auto const out = start_and_stop_after_output(timings, [](std::string const& text) {
    return has(text, "waiting line 15 (stdout)") && has(text, "waiting line 14 (stderr)");
  });
  ASSERT_FALSE(out.started);
  EXPECT_FALSE(test::process_exists(fake.record().pid()));  // waited for before the error returned
  EXPECT_GE(out.elapsed, timings.url_wait);
  std::vector<std::string> lines;
  std::istringstream text(out.error);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 13u) << out.error;
  EXPECT_EQ(lines[0], kTimedOutText);
  // The last line number seen so far on each stream: odd lines went to stdout, even to stderr.
  std::map<std::string, int> last_seen;
  std::regex const numbered("waiting line ([0-9]+) \\((stdout|stderr)\\)$");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, numbered)) << lines[i];
    int const n = std::stoi(m[1]);
    std::string const stream = m[2];
    EXPECT_EQ(n % 2, stream == "stdout" ? 1 : 0) << lines[i];
    // The first line of a stream may be any of its lines; each after it is the next one.
    int const expected = last_seen.contains(stream) ? last_seen[stream] + 2 : n;
    EXPECT_EQ(n, expected) << "a gap or a reordering: " << out.error;
    last_seen[stream] = n;
  }
  EXPECT_EQ(last_seen["stdout"], 15) << out.error;
  EXPECT_EQ(last_seen["stderr"], 14) << out.error;
}

struct FailureCase {
  char const* scenario;
  char const* text_start;  // the failure text starts with this
  char const* contains;
  bool ends_early;  // ended by the helper's own end, never by the deadline
  TunnelTimings timings = kPatient;
};

TEST(TunnelStart, FailuresWithoutUrl) {
  std::string const timed_out = std::string(kTimedOutText) + "\n";
  std::string const rate_limited(kRateLimitedText);
  std::string const silent = timed_out + std::string(kNoOutputText);
  std::array const cases{
      FailureCase{"rate-limit", rate_limited.c_str(), "", true, kUntilHelperEnds},
      FailureCase{"early-exit", timed_out.c_str(), "Cannot determine default origin certificate path", true,
                  kUntilHelperEnds},
      FailureCase{"bad-url", timed_out.c_str(), "https://late-host.trycloudflare.com", false, kAfterOutput},
      FailureCase{"never-exit", silent.c_str(), "", false, kImpatient},  // silent and deaf to SIGTERM
  };
  for (auto const& [scenario, text_start, contains, ends_early, timings] : cases) {
    SCOPED_TRACE(scenario);
    FakeHelper fake(scenario);
    std::string_view const awaited = contains;
    auto const out = ends_early ? start_and_stop(timings) : start_and_stop_after_output(timings, [awaited](std::string const& text) {
      return has(text, awaited);
    });
    ASSERT_FALSE(out.started);
    auto const& text = out.error;
    EXPECT_TRUE(text.starts_with(text_start)) << text;
    if (std::string_view(text_start) == rate_limited || std::string_view(text_start) == silent) {
      EXPECT_EQ(text, text_start);
    }
    EXPECT_NE(text.find(contains), std::string::npos) << text;
    EXPECT_FALSE(test::process_exists(fake.record().pid()));
    if (!ends_early) {
      EXPECT_GE(out.elapsed, timings.url_wait);
    }
  }
}

TEST(TunnelStart, AProgramThatCannotStartFailsWithTheSystemText) {
  test::TempTree scratch;
  auto const not_executable = scratch.path() / "cloudflared";
  std::ofstream(not_executable) << "not a program";
  std::array<std::pair<std::filesystem::path, char const*>, 3> const cases{{
      {scratch.path() / "missing" / "cloudflared", "(os error 2)"},
      {not_executable, "(os error 13)"},
      {scratch.path(), "(os error 13)"},  // a folder
  }};
  for (auto const& [program, code] : cases) {
    SCOPED_TRACE(program.string());
    Result<TunnelHandle> result = fail("not run");
    auto start = [](Result<TunnelHandle>& result, std::filesystem::path program) -> awaitable<void> {
      result = co_await start_quick_tunnel(program, 1, kPatient);
    };
    run_task(start(result, program));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.ends_with(code)) << result.error().text;
  }
}

TEST(TunnelStart, AnAbandonedStartLeavesNoHelperBehind) {
  using namespace asio::experimental::awaitable_operators;
  FakeHelper fake("never-exit");
  run_task([](FakeHelper& fake) -> awaitable<void> {
    auto const program = FakeHelper::program();
    // Given up once the helper runs, however late a busy machine starts it.
    co_await (start_quick_tunnel(program, 1, kPatient) || test::until_recorded(fake.record_path()));
    auto const pid = fake.record().pid();
    EXPECT_GT(pid, 0);
    EXPECT_FALSE(test::process_exists(pid));  // gone with the cancelled start
  }(fake));
}

}  // namespace
}  // namespace vt::tunnel
