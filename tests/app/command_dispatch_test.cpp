// The window's command set through the one dispatcher: names, how each runs, argument refusals,
// and the immediate commands' answers.
#include "app/folder_commands.hpp"
#include "app/info_commands.hpp"
#include "app/shell_fixture.hpp"
#include "core/version.hpp"

#include <fstream>

namespace vt::app::test {
namespace {

TEST(CommandSet, FourteenNamesEachImmediateOrTask) {
  using enum CommandRun;
  struct Row {
    char const* name;
    std::optional<CommandRun> run;
  };
  // The first fourteen rows are the whole command set. The rest must map to no run kind at all.
  Row const rows[] = {
      {"app_info", immediate},        {"open_log", immediate},          {"path_is_dir", immediate},
      {"sync_ui_language", immediate}, {"autostart_enabled", immediate}, {"save_qr_png", immediate},
      {"reveal_folder", immediate},   {"load_prefs", task},             {"save_prefs", task},
      {"start_share", task},          {"stop_share", task},             {"choose_folder", task},
      {"set_ui_language", task},      {"set_auto_start_sharing", task},
      // Exact, case-sensitive, whole names only.
      {"App_info", std::nullopt},     {"app_inf", std::nullopt},         {"app_info ", std::nullopt},
      {"", std::nullopt},             {"plugin:event|listen", std::nullopt},
  };
  for (auto const& [name, run] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(command_run(name), run);
  }
}

using Dispatcher = ShellTest;

// Names that differ only in case or by a suffix must come back unhandled and unanswered.
TEST_F(Dispatcher, UnknownNamesAreLeftToTheBridgeUntouched) {
  for (auto const* name : {"App_info", "app_inf", "open_log2"}) {
    SCOPED_TRACE(name);
    auto d = dispatch(name);
    EXPECT_FALSE(d.handled);
    EXPECT_FALSE(d.answered_on_return);
  }
}

TEST_F(Dispatcher, ImmediateCommandsAnswerBeforeReturningTasksAnswerLater) {
  auto immediate = dispatch("app_info");
  ASSERT_TRUE(immediate.handled);
  EXPECT_TRUE(immediate.answered_on_return);

  // Holding the share lock keeps a task command from answering until it is released.
  auto held = hold_share_lock();
  // While the share lock is held, the task command is handled but has no answer at return.
  auto task = dispatch("load_prefs");
  ASSERT_TRUE(task.handled);
  EXPECT_FALSE(task.answered_on_return);
  // This pumps the loop for 50 ms with a predicate that never holds, giving the task time to
  // answer wrongly. Its box must still be empty afterwards.
  app.pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(task.box->get().has_value());
  // Releasing the lock is the only change before the answer appears.
  held->release();
  ASSERT_TRUE(app.pump_until([&] { return task.box->get().has_value(); }));
  EXPECT_TRUE(task.box->get()->ok);
}

TEST_F(Dispatcher, MissingOrIllTypedArgumentsAreRefusedBeforeTheCommandRuns) {
  struct Row {
    char const* name;
    Json args;
    char const* text;
  };
  // Each refusal names the first argument found wanting. start_share, given only options, reports
  // the missing path.
  Row const rows[] = {
      {"path_is_dir", Json::object(),
       "invalid args `path` for command `path_is_dir`: command path_is_dir missing required key path"},
      {"reveal_folder", {{"path", 5}}, "invalid args `path` for command `reveal_folder`: invalid type: integer `5`, expected a string"},
      {"save_qr_png", {{"url", nullptr}}, "invalid args `url` for command `save_qr_png`: invalid type: null, expected a string"},
      {"sync_ui_language", {{"language", Json::array()}},
       "invalid args `language` for command `sync_ui_language`: invalid type: sequence, expected a string"},
      {"set_auto_start_sharing", {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_auto_start_sharing`: invalid type: string \"yes\", expected a boolean"},
      {"set_auto_start_sharing", Json::object(),
       "invalid args `enabled` for command `set_auto_start_sharing`: command set_auto_start_sharing missing required key "
       "enabled"},
      {"set_ui_language", {{"language", 1.5}},
       "invalid args `language` for command `set_ui_language`: invalid type: floating point `1.5`, expected a string"},
      {"start_share", {{"options", Json::object()}},
       "invalid args `path` for command `start_share`: command start_share missing required key path"},
  };
  // Each call must fail with the exact text of its row.
  for (auto const& [name, args, text] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, args), error(text));
  }
  // Nothing ran: no entry, no preferences file, nothing revealed.
  EXPECT_FALSE(fs::exists(autostart_file()));
  // These checks prove that none of the refused commands ran any part of its work.
  EXPECT_FALSE(fs::exists(prefs_file()));
  EXPECT_TRUE(app.revealed.empty());
}

TEST_F(Dispatcher, AppInfoNamesVersionSystemAndArchitectureInOrder) {
  auto const answer = call("app_info");
  ASSERT_TRUE(answer.ok);
  auto const info = Json::parse(answer.json);
  std::vector<std::string> keys;
  for (auto const& [key, value] : info.items()) keys.push_back(key);
  // The key order is checked as well as the values.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "arch"}));
  EXPECT_EQ(info["version"], VT_BUILD_VERSION);
  EXPECT_EQ(info["arch"], VT_BUILD_ARCH);
  EXPECT_FALSE(info["platform"].get<std::string>().empty());
}

TEST_F(Dispatcher, PathIsDirOnlyForReadableFolders) {
  fs::create_directories(temp.path() / "folder");
  std::ofstream(temp.path() / "file.txt") << "x";
  // A symbolic link to a folder counts as a folder.
  fs::create_directory_symlink(temp.path() / "folder", temp.path() / "link");
  struct Row {
    std::string path;
    bool is_dir;
  };
  // A missing path and an empty path both answer false rather than an error.
  Row const rows[] = {{(temp.path() / "folder").string(), true},
                      {(temp.path() / "link").string(), true},
                      {(temp.path() / "file.txt").string(), false},
                      {(temp.path() / "gone").string(), false},
                      {"", false}};
  for (auto const& [path, is_dir] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(call("path_is_dir", {{"path", path}}), ok(is_dir ? "true" : "false"));
  }
}

// The first call creates the log with its line. The second finds the file present, leaves its
// content unchanged, and still reveals it.
TEST_F(Dispatcher, OpenLogAddsItsLineOnlyWhenTheLogIsMissingThenRevealsIt) {
  EXPECT_EQ(call("open_log"), ok("null"));
  auto const first = vt::test::read_file(log_file());
  EXPECT_NE(first.find("[app] log opened before any event was recorded\n"), std::string::npos);
  EXPECT_EQ(app.revealed, std::vector<fs::path>{log_file()});

  EXPECT_EQ(call("open_log"), ok("null"));
  EXPECT_EQ(vt::test::read_file(log_file()), first);
  EXPECT_EQ(app.revealed.size(), 2u);
}

TEST_F(Dispatcher, OpenLogRevealsEvenWhenTheLineCannotBeWritten) {
  // A plain file where the data folder belongs keeps the log line from being written.
  std::ofstream(temp.path() / "blocker") << "a file where the data folder should be";
  env.set("XDG_DATA_HOME", (temp.path() / "blocker").string());
  EXPECT_EQ(call("open_log"), ok("null"));
  ASSERT_EQ(app.revealed.size(), 1u);
  // The revealed path is still built under XDG_DATA_HOME even though nothing could be written
  // there.
  EXPECT_EQ(app.revealed[0], temp.path() / "blocker" / "app.vantorel" / "vantorel.log");

  // Only a failed reveal turns the answer into an error, carrying the reveal's own text.
  app.reveal_failure = "file manager unavailable";
  EXPECT_EQ(call("open_log"), error("file manager unavailable"));
}

TEST_F(Dispatcher, RevealFolderOnlyForExistingFolders) {
  fs::create_directories(temp.path() / "folder");
  std::ofstream(temp.path() / "file.txt") << "x";
  // A file, a missing path and an empty path are all refused with kFolderMissing, and nothing is
  // revealed.
  for (auto const& path : {(temp.path() / "file.txt").string(), (temp.path() / "gone").string(), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(call("reveal_folder", {{"path", path}}), error(kFolderMissing));
  }
  EXPECT_TRUE(app.revealed.empty());

  EXPECT_EQ(call("reveal_folder", {{"path", (temp.path() / "folder").string()}}), ok("null"));
  EXPECT_EQ(app.revealed, std::vector<fs::path>{temp.path() / "folder"});
  // With a folder that exists, the reveal's failure text is passed back unchanged.
  app.reveal_failure = "no file manager";
  EXPECT_EQ(call("reveal_folder", {{"path", (temp.path() / "folder").string()}}), error("no file manager"));
}

TEST_F(Dispatcher, AutostartEnabledFollowsTheEntryFile) {
  EXPECT_EQ(call("autostart_enabled"), ok("false"));
  fs::create_directories(autostart_file().parent_path());
  // The entry names another program, yet the answer is true, so only the file's presence is
  // tested.
  std::ofstream(autostart_file()) << "[Desktop Entry]\nExec=/elsewhere/other-program --autostart\n";
  EXPECT_EQ(call("autostart_enabled"), ok("true"));
}

TEST_F(Dispatcher, ChooseFolderAnswersThePathNullOrChannelClosed) {
  auto chosen = dispatch("choose_folder");
  ASSERT_TRUE(app.pump_until([&] { return app.folder_dialogs.size() == 1; }));
  // Answering the first dialog with a path gives a JSON string answer.
  app.folder_dialogs[0](std::optional<std::string>("/home/owner/Shared Stuff"));
  // The dialog title is checked along with the answer.
  EXPECT_EQ(app.folder_dialog_titles[0], "选择要分享的文件夹");
  ASSERT_TRUE(app.pump_until([&] { return chosen.box->get().has_value(); }));
  EXPECT_EQ(*chosen.box->get(), ok("\"/home/owner/Shared Stuff\""));

  auto cancelled = dispatch("choose_folder");
  ASSERT_TRUE(app.pump_until([&] { return app.folder_dialogs.size() == 2; }));
  app.folder_dialogs[1](std::optional<std::string>());
  ASSERT_TRUE(app.pump_until([&] { return cancelled.box->get().has_value(); }));
  EXPECT_EQ(*cancelled.box->get(), ok("null"));

  // A dialog that goes away without answering.
  auto dropped = dispatch("choose_folder");
  ASSERT_TRUE(app.pump_until([&] { return app.folder_dialogs.size() == 3; }));
  // Dropping the stored callback destroys the dialog without an answer, which must surface as
  // kChannelClosed.
  app.folder_dialogs.pop_back();
  ASSERT_TRUE(app.pump_until([&] { return dropped.box->get().has_value(); }));
  EXPECT_EQ(*dropped.box->get(), error(kChannelClosed));
}

TEST_F(Dispatcher, ChooseFolderAfterTheLoopEndedIsChannelClosed) {
  app.set_drop_posts(true);  // work posted now is destroyed unrun
  // With posts dropped, the dialog work is destroyed before it runs, so the call ends as channel
  // closed.
  EXPECT_EQ(call("choose_folder"), error(kChannelClosed));
  // After the port is detached, the same call still answers kChannelClosed and opens no dialog.
  port->detach();
  EXPECT_EQ(call("choose_folder"), error(kChannelClosed));
  EXPECT_TRUE(app.folder_dialogs.empty());
}

}  // namespace
}  // namespace vt::app::test
