// Input the engine does not control: a preferences file of junk, a data folder that cannot be made,
// helpers that flood or never print a URL, a link service that answers garbage.
#include "fakes/fake_link_service.hpp"
#include "share/engine/engine_fixture.hpp"
#include "share/prefs_file.hpp"
#include "share/share_commands.hpp"
#include "tunnel/url_capture.hpp"

#include <array>
#include <random>

namespace vt::share::test {
namespace {

TEST_F(EngineTest, JunkPreferencesReadAsTheDefaults) {
  fs::create_directories(data_dir());
  std::mt19937 random(7);
  std::string junk(4096, '\0');
  for (auto& c : junk) c = static_cast<char>(random());
  // Nothing in the reader depends on the size; a megabyte is far beyond any real preferences file
  // and still cheap for a sanitizer build on a busy machine.
  std::string const huge = "{\"uiLanguage\":\"" + std::string(1 << 20, 'a') + "\"} x";
  for (auto const& content : {junk, huge}) {
    std::ofstream(data_dir() / "prefs.json", std::ios::binary) << content;
    auto const answer = run(run_share_command(app, "load_prefs", nlohmann::ordered_json::object()));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, prefs_to_json(Prefs{}).dump());
  }
}

TEST_F(EngineTest, AnUnwritableDataFolderDoesNotStopAStart) {
  fs::create_directories(data_dir().parent_path());
  std::ofstream(data_dir()) << "a file where the data folder should be";
  auto const result = started();
  EXPECT_TRUE(port_answers(result.port));
  EXPECT_EQ(generation(), 1u);
  EXPECT_EQ(desktop->tooltips().back().name, "Vantorel · 分享中（端口 " + std::to_string(result.port) + "）");
}

TEST_F(EngineTest, HelpersThatFloodOrStaySilentEndInTime) {
  app->timings.tunnel.url_wait = 500ms;
  app->timings.tunnel.registration_wait = 200ms;
  // Every scenario's helper runs and writes for ever, so a start that waits for anything but the
  // two waits above (the helper's end, its output's end, a line's end) runs into the hang guard.
  struct Case {
    char const* scenario;
    bool shows_url;  // else the URL wait must end the start
  };
  constexpr std::array cases{Case{"flood", true}, Case{"huge-line", true}, Case{"never-exit", false},
                             Case{"no-url", false}};
  for (auto const& [scenario, shows_url] : cases) {
    SCOPED_TRACE(scenario);
    env.set("FAKE_CLOUDFLARED_SCENARIO", scenario);
    auto const answer = run(start_sharing(app, folder.string(), {}), 3min);
    if (auto const* f = std::get_if<tunnel::ShareFailure>(&answer)) {
      EXPECT_TRUE(f->message.starts_with("无法建立公网隧道：")) << f->message;
      if (!shows_url) {
        EXPECT_NE(f->message.find(tunnel::kTimedOutText), std::string::npos) << f->message;
      }
    } else {
      EXPECT_TRUE(shows_url) << "a start without a URL cannot succeed";
    }
  }
}

TEST_F(EngineTest, ALinkServiceThatAnswersGarbageOnlyAddsANotice) {
  vt::test::FakeLinkService service;
  env.set("VANTOREL_LINK_ENDPOINT", service.base_url());
  ShareOptions options;
  options.use_stable_link = true;
  for (auto scenario : {vt::test::LinkScenario::malformed_json, vt::test::LinkScenario::repeated_keys,
                        vt::test::LinkScenario::close_mid_reply, vt::test::LinkScenario::redirect}) {
    service.set_scenario(scenario);
    auto const result = started(options);
    EXPECT_FALSE(result.stable);
    EXPECT_TRUE(result.notice.has_value());
    EXPECT_TRUE(result.url.ends_with(".trycloudflare.com/")) << result.url;
  }
}

}  // namespace
}  // namespace vt::share::test
