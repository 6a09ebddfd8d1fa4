// Starting a share against the real file server and the fake tunnel helper: the answer, what the
// start leaves behind, and every failure with its kind, text and log lines.
#include "integration/live_server.hpp"
#include "qr/qr_svg.hpp"
#include "share/engine/engine_fixture.hpp"
#include "share/prefs_file.hpp"
#include "share/share_desktop.hpp"
#include "tunnel/url_capture.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <set>
#include <vector>

namespace vt::share::test {
namespace {

using tunnel::ShareFailure;

// Hands back the failure when the answer holds one, and otherwise a placeholder whose kind
// "(none)" matches no real kind, so a test that expected a failure reports a mismatch instead of
// throwing from std::get.
ShareFailure failure_of(StartAnswer const& answer) {
  if (auto const* f = std::get_if<ShareFailure>(&answer)) return *f;
  return {"(none)", "the start succeeded"};
}

TEST(FolderLabel, IsTheLastComponentShownLosslesslyWhereItCanBe) {
  struct Case {
    std::string_view path, label;
  };
  // Trailing slashes and "." drop out, while the root and "/a/.." give an empty label. The byte
  // \xff is not valid UTF-8 and must come back as the replacement character U+FFFD, whose UTF-8
  // bytes are EF BF BD.
  constexpr Case cases[] = {
      {"/home/me/Photos", "Photos"}, {"/home/me/Photos/", "Photos"}, {"/", ""},   {"Photos", "Photos"},
      {"/a/..", ""},                 {"/srv/分享", "分享"},          {"/a/./", "a"}, {"/x/bad\xff", "bad\xef\xbf\xbd"},
  };
  for (auto const& [path, label] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(folder_label(path), label);
  }
}

TEST_F(EngineTest, StartAnswersTheLinkRecordAndLeavesAServingShare) {
  ShareOptions options;
  options.allow_lan_access = true;
  options.expiry = ShareExpiry::one_hour;
  options.access_code = "012345";
  options.require_access_code = true;
  // A real hour: the share must outlive every check below, however slowly they run.
  app->timings.expiry_second = 1s;
  auto const result = started(options);

  // A quick-tunnel address with no stable link: a lowercase host under trycloudflare.com, ending
  // in a slash.
  EXPECT_TRUE(std::regex_match(result.url, std::regex(R"(https://[a-z0-9-]+\.trycloudflare\.com/)"))) << result.url;
  EXPECT_TRUE(result.is_protected && result.is_public && result.tunnel_ready && !result.stable);
  // The LAN link names the same port the answer reports, so both links reach one server.
  EXPECT_EQ(result.lan_url, "http://127.0.0.1:" + std::to_string(result.port) + "/");
  EXPECT_EQ(result.expires_in_seconds, 3600u);
  EXPECT_EQ(result.notice, std::nullopt);
  // The QR image must encode exactly the public URL, byte for byte the same as a fresh render.
  EXPECT_EQ(result.qr_svg, qr::qr_svg(result.url).value());
  // A required access code means even the root answers 401 until the code is given.
  EXPECT_EQ(vt::test::request(result.port, "GET", "/").status, 401);  // the code page

  auto const json = start_result_json(result);
  // The answer is compact JSON: one line with no newline anywhere.
  EXPECT_EQ(json.find("\n"), std::string::npos);
  // ordered_json keeps the keys in the order they appear in the text, so the comparison below
  // checks field order as well as field names.
  auto const keys = nlohmann::ordered_json::parse(json);
  std::vector<std::string> names;
  for (auto const& [k, v] : keys.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"url", "qrSvg", "port", "protected", "public", "tunnelReady", "stable",
                                             "lanUrl", "notice", "expiresInSeconds"}));
  EXPECT_TRUE(json.starts_with(R"({"url":")"));

  EXPECT_EQ(desktop->tooltips().back().name, sharing_tooltip(result.port));
  // The generation counts stored starts and stops, so one successful start leaves it at 1.
  EXPECT_EQ(generation(), 1u);
  auto const prefs = read_prefs(data_dir() / "prefs.json");
  EXPECT_EQ(prefs.options, options);
  EXPECT_EQ(prefs.last_root, folder.string());
  auto const text = log();
  // The start line must come before the tunnel line, since the tunnel comes up only after the
  // share has started.
  auto const start_line = text.find("[share] start folder=share lan=true zip=true uploads=false");
  auto const up_line = text.find("[tunnel] up port=" + std::to_string(result.port) + " registered=true");
  EXPECT_NE(start_line, std::string::npos) << text;
  EXPECT_NE(up_line, std::string::npos) << text;
  EXPECT_LT(start_line, up_line);
  // Each part that a stop later tears down must be held after a start: the expiry timer, the
  // server and the tunnel.
  EXPECT_TRUE(with_state([](ShareState& s) { return s.expiry_task.has_value() && s.server && s.tunnel; }));
}

TEST_F(EngineTest, WithoutLanAccessOrExpiryTheAnswerHasNullsAndNoTimer) {
  bool looked = false;
  // The lookup only records that it was called; with the default options, which have no LAN
  // access, a start must never ask for the LAN address.
  app->lan_lookup = [&looked] {
    looked = true;
    return std::optional(tunnel::Ipv4::loopback());
  };
  auto const result = started();
  EXPECT_FALSE(looked);
  auto const json = nlohmann::ordered_json::parse(start_result_json(result));
  EXPECT_TRUE(json["lanUrl"].is_null() && json["notice"].is_null() && json["expiresInSeconds"].is_null());
  EXPECT_FALSE(json["protected"].get<bool>());
  EXPECT_FALSE(with_state([](ShareState& s) { return s.expiry_task.has_value(); }));
}

TEST_F(EngineTest, AccessCodeRules) {
  struct Case {
    std::optional<std::string> code;
    bool require;
    bool passes;
    bool is_protected;
  };
  // Only exactly six ASCII digits pass. Five or seven digits, a letter, full-width digits and an
  // empty string all fail, the empty one even when the code is not required. Having no code
  // passes, but leaves the share unprotected.
  Case const cases[] = {
      {"000000", true, true, true},  {"123456", false, true, false}, {std::nullopt, true, true, false},
      {"12345", true, false, false}, {"1234567", true, false, false}, {"12a456", true, false, false},
      {"１２３４５６", true, false, false}, {"", false, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.code.value_or("(none)"));
    ShareOptions options;
    options.access_code = c.code;
    options.require_access_code = c.require;
    auto const before = generation();
    auto const answer = start(options);
    if (!c.passes) {
      auto const f = failure_of(answer);
      EXPECT_EQ(f.kind, "unknown");
      EXPECT_EQ(f.message, "访问码需为 6 位数字。");
      // A rejected code leaves the generation alone, so the check runs before any state is
      // touched.
      EXPECT_EQ(generation(), before);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<StartShareResult>(answer)) << failure_of(answer).message;
    EXPECT_EQ(std::get<StartShareResult>(answer).is_protected, c.is_protected);
  }
  EXPECT_EQ(log().find("[error]"), std::string::npos) << "the code check writes no log line";
}

TEST_F(EngineTest, BlankPathFailsBeforeTheLockAndLeavesTheRunningShare) {
  auto const running = started();
  // Every kind of whitespace counts as blank, including the ideographic space U+3000.
  for (std::string path : {" ", "\t\n", "\u3000 "}) {
    SCOPED_TRACE(path);
    auto const f = failure_of(start({}, path));
    EXPECT_EQ(f.kind, "unknown");
    EXPECT_EQ(f.message, "未选择文件夹。");
  }
  EXPECT_NE(log().find("[error] kind=unknown 未选择文件夹。"), std::string::npos);
  // The running share was neither replaced nor stopped: the generation is still 1 and its port
  // still answers.
  EXPECT_EQ(generation(), 1u);
  EXPECT_TRUE(port_answers(running.port));
}

TEST_F(EngineTest, FailuresEndTheNewServerAndThePreviousShare) {
  auto const previous = started();
  desktop->clear();

  auto const missing = failure_of(start({}, (temp.path() / "gone").string()));
  EXPECT_EQ(missing.kind, "folder");
  EXPECT_EQ(missing.message, "无法读取文件夹：" + (temp.path() / "gone").string());
  // A failed start has still ended the earlier share, yet the generation stays at 1 because only
  // stored starts and stops count.
  EXPECT_TRUE(eventually([&] { return !port_answers(previous.port); })) << "the previous share was stopped";
  EXPECT_EQ(generation(), 1u);
  // After the failure the server and tunnel are gone, but the shared root is still set.
  EXPECT_TRUE(with_state([](ShareState& s) { return !s.server && !s.tunnel && s.shared_root.has_value(); }));
  ASSERT_EQ(desktop->tooltips().size(), 1u) << "the tray no longer shows the ended share";
  EXPECT_EQ(desktop->tooltips()[0].name, kIdleTooltip);
  desktop->clear();

  std::ofstream(temp.path() / "file.txt") << "x";
  // A path to a regular file fails with the same "folder" kind as a missing path.
  EXPECT_EQ(failure_of(start({}, (temp.path() / "file.txt").string())).kind, "folder");

  fs::remove(helper_path());
  desktop->clear();
  auto const no_helper = failure_of(start());
  EXPECT_EQ(no_helper.kind, "helper");
  // The log line joins the fixed title and the message on one line, ending with a newline.
  EXPECT_NE(log().find("[error] kind=helper 未找到 cloudflared。" + no_helper.message + "\n"), std::string::npos) << log();
  // The earlier share already ended above, so this failure has nothing left to take off the tray.
  EXPECT_TRUE(desktop->told().empty()) << "with nothing shared before, a failed start changes no tooltip";

  auto const text = log();
  EXPECT_NE(text.find("[error] kind=folder 无法读取文件夹："), std::string::npos) << text;
  // Ending the earlier share as part of a new start writes no stop line, not even when the start
  // fails.
  EXPECT_EQ(text.find("[share] stop"), std::string::npos) << "a new start writes no stop line";
}

// The window's title already says that cloudflared is missing and where to put it: the details
// name only the places searched, each once, and nothing that was not searched.
TEST_F(EngineTest, AMissingHelperAnswersThePlacesSearchedEachOnce) {
  fs::remove(helper_path());
  fs::path const bin = temp.path() / "bin";
  // The same directory appears three times on PATH: plain, with a trailing slash, and through a
  // symlink made just below.
  env.set("PATH", bin.string() + ":" + bin.string() + "/:" + (temp.path() / "bin-link").string() + ":/usr/bin");
  fs::create_directory_symlink(bin, temp.path() / "bin-link");
  auto const failure = failure_of(start());
  ASSERT_EQ(failure.kind, "helper");
  std::string const prefix = "已查找：";
  ASSERT_TRUE(failure.message.starts_with(prefix)) << failure.message;
  std::vector<std::string> places;
  // The list is split on ", ". After each piece, at jumps past the separator. When no separator is
  // left, end becomes the message size, so at becomes size + 2 and the loop ends. For "已查找：a, b"
  // the loop collects "a", then "b". prefix.size() counts UTF-8 bytes, not characters.
  for (std::size_t at = prefix.size(), end = 0; at <= failure.message.size(); at = end + 2) {
    end = std::min(failure.message.find(", ", at), failure.message.size());
    places.push_back(failure.message.substr(at, end - at));
  }
  std::vector<std::string> const expected_start{(temp.path() / "res" / "resources" / "cloudflared").string(),
                                                helper_path().string()};
  ASSERT_GE(places.size(), 5u) << failure.message;
  EXPECT_EQ(std::vector(places.begin(), places.begin() + 2), expected_start);
  std::vector<std::string> const expected_end{(bin / "cloudflared").string(), "/usr/bin/cloudflared"};
  // The three PATH spellings of bin collapse into one entry, and /usr/bin comes last.
  EXPECT_EQ(std::vector(places.end() - 2, places.end()), expected_end) << failure.message;
  std::set<std::string> const unique(places.begin(), places.end());
  EXPECT_EQ(unique.size(), places.size()) << failure.message;
  EXPECT_EQ(failure.message.find("未找到"), std::string::npos) << "the title says that already";
}

TEST_F(EngineTest, TunnelFailureIsPrefixedClassifiedAndStopsTheNewServer) {
  env.set("FAKE_CLOUDFLARED_SCENARIO", "no-url");
  // The "no-url" helper never prints a link, so the 300 ms wait bounds how long this start takes
  // to fail.
  app->timings.tunnel.url_wait = 300ms;
  auto const f = failure_of(start());
  EXPECT_TRUE(f.message.starts_with("无法建立公网隧道：")) << f.message;
  EXPECT_NE(log().find("[error] kind=" + f.kind + " 无法建立公网隧道："), std::string::npos) << log();
  auto const port_line = std::regex(R"(\[tunnel\] up)");
  // Since no link was captured, no tunnel-up line was written.
  EXPECT_FALSE(std::regex_search(log(), port_line));
  // The server started for this attempt is gone again.
  EXPECT_TRUE(with_state([](ShareState& s) { return !s.server; }));

  // The refusal ends the wait as soon as the helper prints it; a loaded machine may take longer
  // than the short wait above to start the helper at all.
  env.set("FAKE_CLOUDFLARED_SCENARIO", "rate-limit");
  app->timings.tunnel.url_wait = fast_timings().tunnel.url_wait;
  auto const throttled = failure_of(start());
  EXPECT_EQ(throttled.message, "无法建立公网隧道：" + std::string(tunnel::kRateLimitedText));
  EXPECT_EQ(throttled.kind, "throttled") << "the owner is told why the tunnel was refused";
}

TEST_F(EngineTest, WebsiteModeServesWithoutUploadsAndZipButKeepsThemInThePreferences) {
  ShareOptions options;
  options.mode = ShareMode::website;
  options.allow_uploads = true;
  options.allow_zip = true;
  auto const result = started(options);
  // Website mode logs zip and uploads as off even though the options ask for them.
  EXPECT_NE(log().find("[share] start folder=share lan=false zip=false uploads=false"), std::string::npos);
  EXPECT_NE(vt::test::request(result.port, "POST", "/__upload?name=a.txt", "", "a").status, 200);
  // The preferences keep the options as asked, website mode aside, so switching back restores
  // uploads and zip.
  EXPECT_EQ(read_prefs(data_dir() / "prefs.json").options, options);
  // The refused upload must not have created the uploads folder.
  EXPECT_FALSE(fs::exists(folder / "_uploads"));
}

TEST_F(EngineTest, StartWhileSharingReplacesTheShareWithoutAStop) {
  auto const first = started();
  auto const second = started();
  EXPECT_NE(first.port, second.port);
  // The first share's server ends after the second has started, so the check polls for it.
  EXPECT_TRUE(eventually([&] { return !port_answers(first.port); }));
  EXPECT_TRUE(port_answers(second.port));
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(log().find("[share] stop"), std::string::npos);
  // Replacing a share sends the desktop no stop event.
  EXPECT_TRUE(desktop->events().empty());
}

TEST_F(EngineTest, TwoStartsAtOnceAreServedOneAfterTheOther) {
  // The helper is slowed so that the two starts overlap in time.
  slow_helper("0.3");
  auto a = std::async(std::launch::async, [&] { return started(); });
  auto b = std::async(std::launch::async, [&] { return started(); });
  auto const ra = a.get();
  auto const rb = b.get();
  EXPECT_EQ(generation(), 2u);
  // Adding the two booleans gives 1 only when exactly one server still answers.
  auto const alive = port_answers(ra.port) + port_answers(rb.port);
  EXPECT_EQ(alive, 1) << "the later start stopped the earlier one's server";
  auto const text = log();
  std::vector<std::string> kinds;
  std::regex const line(R"(\[(share|tunnel)\] (start|up))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    kinds.push_back((*it)[2]);
  // The order start, up, start, up shows that the second start began only after the first had its
  // tunnel up, with no interleaving.
  EXPECT_EQ(kinds, (std::vector<std::string>{"start", "up", "start", "up"})) << text;
}

}  // namespace
}  // namespace vt::share::test
