// The UI language and sharing at log-on: both change the preferences in memory and prefs.json
// under the share lock; the log-on switch also writes or removes the entry file first.
#include "app/shell_fixture.hpp"

#include <fstream>
#include <future>

namespace vt::app::test {
namespace {

using SettingsCommands = ShellTest;

// Any value, including an unknown tag, an empty string and null, is stored as given, and
// prefs.json is read back after each call.
TEST_F(SettingsCommands, UiLanguageIsStoredUncheckedAndWrittenWhole) {
  struct Row {
    Json language;
    Json stored;
  };
  Row const rows[] = {{"zh-Hans", "zh-Hans"}, {"xx-unknown", "xx-unknown"}, {"", ""}, {nullptr, nullptr}};
  for (auto const& [language, stored] : rows) {
    SCOPED_TRACE(language.dump());
    EXPECT_EQ(call("set_ui_language", {{"language", language}}), ok("null"));
    EXPECT_EQ(saved_prefs()["uiLanguage"], stored);
  }
  // A missing key stores null too.
  call("set_ui_language", {{"language", "de"}});
  // Setting "de" first makes the change to null visible.
  EXPECT_EQ(call("set_ui_language"), ok("null"));
  EXPECT_TRUE(saved_prefs()["uiLanguage"].is_null());
}

TEST_F(SettingsCommands, UiLanguageWritesThePreferencesHeldInMemory) {
  // The record in memory is written as it stands; the file is not read again.
  std::ofstream(prefs_file()) << R"({"options":{"mode":"website"},"lastRoot":"/srv/x"})";
  EXPECT_EQ(call("set_ui_language", {{"language", "fr"}}), ok("null"));
  auto const prefs = saved_prefs();
  EXPECT_EQ(prefs["uiLanguage"], "fr");
  // lastRoot and mode from the file were never loaded, so the written record shows the values held
  // in memory: no lastRoot and folder mode.
  EXPECT_TRUE(prefs["lastRoot"].is_null());
  EXPECT_EQ(prefs["options"]["mode"], "folder");
}

TEST_F(SettingsCommands, UiLanguageWaitsForTheShareLock) {
  // While the test holds the share lock, the dispatched command cannot finish.
  auto held = hold_share_lock();
  auto d = dispatch("set_ui_language", {{"language", "ja"}});
  // Pumping for 50 ms with a condition that never holds gives the loop time to run whatever is
  // ready; the answer stays empty and no file is written.
  app.pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(d.box->get().has_value());
  EXPECT_FALSE(fs::exists(prefs_file()));
  // After the release, the command completes on the pumped loop and writes the file.
  held->release();
  ASSERT_TRUE(app.pump_until([&] { return d.box->get().has_value(); }));
  EXPECT_EQ(saved_prefs()["uiLanguage"], "ja");
}

TEST_F(SettingsCommands, UnwritablePreferencesFailButKeepTheChoiceInMemory) {
  // A file named blocker makes the data folder impossible to create, so writing prefs.json fails
  // with an OS error.
  std::ofstream(temp.path() / "blocker") << "a file where the data folder should be";
  app.data_dir = temp.path() / "blocker" / "app.vantorel";
  port->attach(app);
  auto const answer = call("set_ui_language", {{"language", "ko"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("(os error "), std::string::npos) << answer.json;
  // The failed write does not undo the change held in memory.
  EXPECT_EQ(ctx->share->state->share_state->state.prefs.ui_language, "ko");
}

TEST_F(SettingsCommands, AutostartOnWritesTheEntryAndThePreference) {
  for (int round = 0; round < 2; ++round) {  // on twice: replaced, still true
    SCOPED_TRACE(round);
    EXPECT_EQ(call("set_auto_start_sharing", {{"enabled", true}}), ok("true"));
    EXPECT_TRUE(fs::exists(autostart_file()));
    // The entry file carries the --autostart argument.
    EXPECT_NE(vt::test::read_file(autostart_file()).find("--autostart"), std::string::npos);
    EXPECT_EQ(saved_prefs()["autoStartSharing"], true);
    EXPECT_EQ(call("autostart_enabled"), ok("true"));
  }
  for (int round = 0; round < 2; ++round) {  // off twice: a missing entry is no failure
    SCOPED_TRACE(round);
    EXPECT_EQ(call("set_auto_start_sharing", {{"enabled", false}}), ok("true"));
    EXPECT_FALSE(fs::exists(autostart_file()));
    EXPECT_EQ(saved_prefs()["autoStartSharing"], false);
    EXPECT_EQ(call("autostart_enabled"), ok("false"));
  }
}

TEST_F(SettingsCommands, AFailedEntryLeavesThePreferencesAlone) {
  // A file where the autostart folder belongs makes writing the entry fail. Because the entry is
  // written first, the preference stays false in memory and prefs.json is never written.
  std::ofstream(temp.path() / "config" / "autostart") << "a file where the entry's folder should be";
  auto const answer = call("set_auto_start_sharing", {{"enabled", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("(os error"), std::string::npos) << answer.json;
  EXPECT_FALSE(ctx->share->state->share_state->state.prefs.auto_start_sharing);
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(SettingsCommands, AFailedPreferencesWriteAfterTheEntryKeepsBothChanged) {
  std::ofstream(temp.path() / "blocker") << "a file where the data folder should be";
  app.data_dir = temp.path() / "blocker" / "app.vantorel";
  port->attach(app);
  // Here the entry succeeds and only prefs.json fails, so the entry file and the in-memory flag
  // both stay changed while the call reports the error.
  auto const answer = call("set_auto_start_sharing", {{"enabled", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("(os error "), std::string::npos) << answer.json;
  EXPECT_TRUE(fs::exists(autostart_file()));
  EXPECT_TRUE(ctx->share->state->share_state->state.prefs.auto_start_sharing);
}

}  // namespace
}  // namespace vt::app::test
