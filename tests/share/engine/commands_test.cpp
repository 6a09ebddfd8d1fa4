// The share commands as the window calls them: argument errors, the preferences commands under
// the share lock, the autostart task, and the generation rule seen from outside.
#include "platform/autostart_entry.hpp"
#include "share/autostart_task.hpp"
#include "share/engine/engine_fixture.hpp"
#include "share/prefs_file.hpp"
#include "share/share_commands.hpp"
#include "share/share_desktop.hpp"

#include <nlohmann/json.hpp>

namespace vt::share::test {
namespace {

using Json = nlohmann::ordered_json;

// call runs a command by name through run_share_command on the fixture's control strand and waits
// for its answer, the way the window calls it.
class CommandTest : public EngineTest {
 protected:
  CommandAnswer call(std::string name, Json args = Json::object()) {
    return run(run_share_command(app, std::move(name), std::move(args)));
  }
};

// Every refusal answers a JSON string naming the command or the faulty key. Afterwards nothing has
// happened: generation is still 0, no prefs.json exists and the desktop was told nothing.
TEST_F(CommandTest, BadNamesAndArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    char const* name;
    char const* args;
    char const* error;
  };
  // Command names must match exactly, so a changed case or a missing letter is "not found". With
  // both keys absent, path is reported first. A wrong type names the type found and the type
  // expected.
  Case const cases[] = {
      {"Load_prefs", "{}", R"("Command Load_prefs not found")"},
      {"stop_shar", "{}", R"("Command stop_shar not found")"},
      {"start_share", "{}",
       R"("invalid args `path` for command `start_share`: command start_share missing required key path")"},
      {"start_share", R"({"path":"/x"})",
       R"("invalid args `options` for command `start_share`: command start_share missing required key options")"},
      {"start_share", R"({"path":5,"options":{}})",
       R"("invalid args `path` for command `start_share`: invalid type: integer `5`, expected a string")"},
      {"start_share", R"({"path":null,"options":{}})",
       R"("invalid args `path` for command `start_share`: invalid type: null, expected a string")"},
      {"save_prefs", "[]",
       R"("invalid args `prefs` for command `save_prefs`: command save_prefs missing required key prefs")"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto const answer = call(c.name, Json::parse(c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.error);
  }
  // Each of these options values is refused as invalid options. Only the message prefix is
  // compared.
  for (char const* options : {R"("folder")", R"({"mode":"Website"})", R"({"allowZip":null})", "[1,2,3,4,5,6,7,8,9]"}) {
    SCOPED_TRACE(options);
    auto const answer = call("start_share", Json::parse(std::string(R"({"path":"/x","options":)") + options + "}"));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.json.starts_with(R"("invalid args `options` for command `start_share`: )")) << answer.json;
  }
  auto const bad_prefs = call("save_prefs", Json::parse(R"({"prefs":{"uiLanguage":5}})"));
  EXPECT_TRUE(bad_prefs.json.starts_with(R"("invalid args `prefs` for command `save_prefs`: )"));
  EXPECT_EQ(generation(), 0u);
  EXPECT_FALSE(fs::exists(data_dir() / "prefs.json"));
  EXPECT_TRUE(desktop->told().empty());
}

TEST_F(CommandTest, StartAndStopAnswerTheirJson) {
  // A blank path passes argument checking and fails inside the body. The answer is a failure
  // object with a kind and a message, not an error string.
  auto const failed = call("start_share", Json::parse(R"({"path":"  ","options":{}})"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"({"kind":"unknown","message":"未选择文件夹。"})");
  auto const ok = call("start_share", Json{{"path", folder.string()}, {"options", Json::object()}});
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.json.starts_with(R"({"url":"https://)")) << ok.json;
  auto const stopped = call("stop_share");
  EXPECT_TRUE(stopped.ok);
  // The stop answers the share's counters, all zero here because nothing reached the share.
  EXPECT_TRUE(stopped.json.starts_with(R"({"views":0,"downloads":0,"zips":0,"uploads":0,"durationSecs":)"));
  // A stop with no share running answers JSON null.
  EXPECT_EQ(call("stop_share").json, "null");
}

TEST_F(CommandTest, PreferencesCommandsReplaceTheRecordInMemory) {
  // With no file, load_prefs answers the defaults and creates nothing.
  auto const defaults = call("load_prefs");
  EXPECT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.json, prefs_to_json(Prefs{}).dump());
  EXPECT_FALSE(fs::exists(data_dir() / "prefs.json")) << "loading creates nothing";

  auto const saved = call("save_prefs", Json::parse(R"({"prefs":{"uiLanguage":"de","lastRoot":"D:\\Share"}})"));
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.json, "null");
  EXPECT_EQ(read_prefs(data_dir() / "prefs.json").ui_language, "de");
  // save_prefs writes the file and also replaces the in-memory record, so the state's last_root is
  // the value just sent.
  EXPECT_EQ(with_state([](ShareState& s) { return s.prefs.last_root; }), "D:\\Share");

  // A start writes the whole record in memory: the saved language stays.
  started();
  // started() writes the in-memory record back to the file, so the language saved before it
  // survives.
  EXPECT_EQ(read_prefs(data_dir() / "prefs.json").ui_language, "de");

  // A plain file now sits where the data folder should be, so the save fails with an OS error
  // code. The in-memory record still takes "fr", and load_prefs reads the unreadable location as
  // defaults.
  fs::remove_all(data_dir());
  std::ofstream(data_dir()) << "a file where the data folder should be";
  auto const failed = call("save_prefs", Json::parse(R"({"prefs":{"uiLanguage":"fr"}})"));
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find(" (os error "), std::string::npos) << failed.json;
  EXPECT_EQ(with_state([](ShareState& s) { return s.prefs.ui_language; }), "fr");
  EXPECT_EQ(call("load_prefs").json, prefs_to_json(Prefs{}).dump()) << "the unreadable file reads as defaults";
}

// The start holds the share lock while the slowed helper sleeps 0.4 s. A stop sent meanwhile waits
// for that lock, so it runs after the start and ends its share. Its answer has counters, the port
// goes quiet, and generation is 2: one for the start, one for the stop.
TEST_F(CommandTest, CommandsWaitForAStartThatHoldsTheLock) {
  slow_helper("0.4");
  auto start = std::async(std::launch::async, [&] { return started(); });
  // The helper runs once the start holds the lock; it takes 0.4 s before it answers.
  ASSERT_TRUE(eventually([&] { return fs::exists(spawned_path()); }));
  auto const stop = call("stop_share");
  auto const result = start.get();
  EXPECT_TRUE(stop.json.starts_with(R"({"views")")) << "the stop came after the start and stopped its share";
  EXPECT_FALSE(port_answers(result.port));
  EXPECT_EQ(generation(), 2u);
}

// Two successful starts and a stop bring generation to 3. With no share running, a start refused
// for a short access code and one for a missing folder both leave it at 3.
TEST_F(CommandTest, AStartAfterAFailedStartCountsGenerationsByTheRule) {
  started();
  started();
  run(stop_share(app));
  EXPECT_EQ(generation(), 3u);
  ShareOptions bad;
  bad.access_code = "12";
  start(bad);
  start({}, (temp.path() / "missing").string());
  EXPECT_EQ(generation(), 3u);
}

class AutostartTest : public EngineTest {
 protected:
  // The entry path sits under XDG_CONFIG_HOME, which SetUp points at temp/config.
  fs::path entry() const { return temp.path() / "config" / "autostart" / "app.vantorel.desktop"; }
  void write_entry() {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\n";
  }
  void save(Prefs const& prefs) { ASSERT_TRUE(write_prefs(data_dir() / "prefs.json", prefs)); }
  // The language "ja" marks whether the saved file was actually read into memory.
  Prefs sharing_prefs(std::string root) {
    Prefs p;
    p.auto_start_sharing = true;
    p.last_root = std::move(root);
    p.ui_language = "ja";
    return p;
  }
};

// Whether prefs.json is absent or holds defaults, autostart removes an existing entry and starts
// no share.
TEST_F(AutostartTest, WithoutSharingAtLogOnTheEntryIsRemovedAndNothingShared) {
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file);
    if (with_file) save(Prefs{});
    write_entry();
    run(autostart_last_share(app));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(generation(), 0u);
  }
  EXPECT_TRUE(desktop->told().empty());
}

// A missing last folder leaves the entry in place, starts nothing and logs nothing. The file's
// prefs are still loaded into memory.
TEST_F(AutostartTest, ADeletedFolderSharesNothingAndLogsNothing) {
  save(sharing_prefs((temp.path() / "deleted").string()));
  write_entry();
  run(autostart_last_share(app));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_EQ(generation(), 0u);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(with_state([](ShareState& s) { return s.prefs.ui_language; }), "ja") << "the file is in memory";
}

// The saved folder is shared again with its saved options, as the zip=false log line shows. The
// tooltip names the new port, no event is emitted and the file keeps the record unchanged.
TEST_F(AutostartTest, TheLastFolderIsSharedAgainWithItsOptions) {
  auto prefs = sharing_prefs(folder.string());
  prefs.options.allow_zip = false;
  save(prefs);
  run(autostart_last_share(app));
  EXPECT_EQ(generation(), 1u);
  auto const port = with_state([](ShareState& s) { return s.server->port; });
  EXPECT_EQ(desktop->tooltips().back().name, sharing_tooltip(port));
  EXPECT_TRUE(desktop->events().empty());
  EXPECT_EQ(read_prefs(data_dir() / "prefs.json"), prefs);
  EXPECT_NE(log().find("zip=false"), std::string::npos);
}

// Each case breaks the start in one way. The log then gets an "[error] auto-start failed:" line
// with the start's message, and no server is left in the state.
TEST_F(AutostartTest, AFailedStartIsLogged) {
  struct Case {
    char const* name;
    std::function<void(Prefs&)> prepare;
    std::string line;
  };
  Case const cases[] = {
      {"no helper", [this](Prefs&) { fs::remove(helper_path()); },
       "[error] auto-start failed: 已查找：" + (temp.path() / "res" / "resources" / "cloudflared").string() + ", "},
      {"bad access code", [](Prefs& p) { p.options.access_code = "12345"; },
       "[error] auto-start failed: 访问码需为 6 位数字。"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = sharing_prefs(folder.string());
    c.prepare(prefs);
    save(prefs);
    run(autostart_last_share(app));
    EXPECT_NE(log().find(c.line), std::string::npos) << log();
    EXPECT_FALSE(with_state([](ShareState& s) { return s.server.has_value(); }));
  }
}

}  // namespace
}  // namespace vt::share::test
