// The tray icon, its menu and the main window: the setup hook, the handlers, the language sync.
#include "app/info_commands.hpp"
#include "app/shell_fixture.hpp"
#include "app/tray_window.hpp"
#include "share/prefs_file.hpp"
#include "share/share_desktop.hpp"

#include <fstream>

namespace vt::app::test {
namespace {

using desktop::ButtonState;
using desktop::MouseButton;
using desktop::TrayEvent;

// Flattens a menu into "id=label" strings, with "---" for a separator, so a whole menu compares as
// one vector and a failure prints every entry; for example the entry with id "open" and label
// "Open Main Window" becomes "open=Open Main Window".
std::vector<std::string> labels(std::vector<desktop::MenuItem> const& menu) {
  std::vector<std::string> out;
  for (auto const& item : menu) out.push_back(item.separator ? "---" : item.id + "=" + item.label);
  return out;
}

class TrayWindow : public ShellTest {
 protected:
  // at() throws if no tray was made under the id "main", so a test that reads the tray without
  // having run setup fails at once instead of reading an empty tray.
  FakeDesktopApp::Tray& tray() { return app.trays.at("main"); }
  // The default arguments hold only the program path, with no autostart argument, so the log-on
  // task is not started. ASSERT_TRUE here only leaves this helper, not the calling test.
  void setup_with(std::vector<std::string> args = {"/usr/bin/vantorel"}) { ASSERT_TRUE(setup_app(app, args)); }
  // Setup reads the saved language from the prefs file on disk, so this must run before
  // setup_with. A nullopt language writes prefs without a ui_language.
  void save_language(std::optional<std::string> language) {
    share::Prefs prefs;
    prefs.ui_language = std::move(language);
    ASSERT_TRUE(share::write_prefs(prefs_file(), prefs));
  }
};

// The saved code matches a table key exactly, so both the menu and the idle tooltip come out in
// Simplified Chinese.
TEST_F(TrayWindow, SetupBuildsTheMenuInTheSavedLanguage) {
  save_language("zh-Hans");
  setup_with();
  EXPECT_EQ(labels(tray().spec.menu),
            (std::vector<std::string>{"open=打开主窗口", "copy=复制链接", "stop=停止分享", "---", "about=关于 Vantorel",
                                      "quit=退出 Vantorel"}));
  EXPECT_EQ(tray().spec.tooltip, "Vantorel · 未分享");
  EXPECT_FALSE(tray().spec.menu_on_left_click);
  EXPECT_TRUE(tray().spec.with_default_icon);
  // The state in memory is not touched by the read.
  EXPECT_FALSE(ctx->share->state->share_state->state.prefs.ui_language.has_value());
}

TEST_F(TrayWindow, SetupUsesEnglishForNoSavedLanguageOrOneTheTableLacks) {
  // "zh-CN" is a region tag with no entry in the table, so it falls back to English just as a
  // missing language does. The trays are cleared each round so that tray() reads the one this
  // round's setup builds.
  for (auto const& saved : {std::optional<std::string>(), std::optional<std::string>("zh-CN")}) {
    SCOPED_TRACE(saved.value_or("null"));
    app.trays.clear();
    save_language(saved);
    setup_with();
    EXPECT_EQ(labels(tray().spec.menu),
              (std::vector<std::string>{"open=Open Main Window", "copy=Copy Link", "stop=Stop Sharing", "---",
                                        "about=About Vantorel", "quit=Quit Vantorel"}));
  }
}

// tray_fails makes the fake refuse to create the tray, and setup hands that refusal back as its
// error text.
TEST_F(TrayWindow, SetupFailsWhenTheTrayCannotBeMade) {
  app.tray_fails = true;
  auto const result = setup_app(app, std::vector<std::string>{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "tray refused");
}

TEST_F(TrayWindow, OnlyAnExactAutostartArgumentStartsTheLogOnTask) {
  // With sharing at log-on off, the task removes a leftover entry: that is what shows it ran.
  auto leave_entry = [&] {
    fs::create_directories(autostart_file().parent_path());
    std::ofstream(autostart_file()) << "[Desktop Entry]\n";
  };
  // Wrong case, an attached value, a single dash and no dash are each near misses. The 150 ms pump
  // gives a wrongly started task time to delete the entry, so the entry still being there shows
  // that the task did not run.
  for (auto const* arg : {"--AUTOSTART", "--autostart=1", "-autostart", "autostart"}) {
    SCOPED_TRACE(arg);
    app.trays.clear();
    leave_entry();
    setup_with({"/usr/bin/vantorel", arg});
    // The predicate never holds, so this runs the loop for the whole 150 ms.
    app.pump_until([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_TRUE(fs::exists(autostart_file()));
  }
  app.trays.clear();
  // Two copies of the exact argument still start the task, which shows up as the leftover entry
  // being removed.
  setup_with({"/usr/bin/vantorel", "--autostart", "--autostart"});
  EXPECT_TRUE(app.pump_until([&] { return !fs::exists(autostart_file()); }));
}

TEST_F(TrayWindow, SyncUiLanguageReplacesTheMenuAndSetsTheIdleTooltip) {
  setup_with();
  struct Row {
    char const* language;
    char const* open_label;
    char const* tooltip;
  };
  // "xx" has no entry and "zh-hans" differs only in case; the lookup is exact, so both give
  // English. The size check below shows that the menu is replaced rather than appended to.
  Row const rows[] = {{"zh-Hans", "打开主窗口", "Vantorel · 未分享"},
                      {"xx", "Open Main Window", "Vantorel · Not Sharing"},
                      {"zh-hans", "Open Main Window", "Vantorel · Not Sharing"}};
  for (auto const& [language, open_label, tooltip] : rows) {
    SCOPED_TRACE(language);
    EXPECT_EQ(call("sync_ui_language", {{"language", language}}), ok("null"));
    EXPECT_EQ(tray().spec.menu[0].label, open_label);
    EXPECT_EQ(tray().spec.tooltip, tooltip);
    EXPECT_EQ(tray().spec.menu.size(), 6u);
  }
}

// The engine's tooltip of a running share outlives a language change; once the engine shows the
// idle state again, a language change puts the idle text in that language.
TEST_F(TrayWindow, SyncUiLanguageNeverHidesARunningShare) {
  setup_with();
  // Sets the tooltip through the port as the share engine would, then pumps until the completion
  // callback has run.
  auto engine_sets = [&](std::string text) {
    bool applied = false;
    port->set_tray_tooltip(std::move(text), [&] { applied = true; });
    ASSERT_TRUE(app.pump_until([&] { return applied; }));
  };
  // Two running states, a share on port 8080 and one counting 3 uploads. After each language
  // change the menu is translated while the running tooltip stays; only once the idle tooltip is
  // back does a change write the idle text.
  for (auto const& running : {share::sharing_tooltip(8080), share::upload_tooltip(3)}) {
    SCOPED_TRACE(running);
    engine_sets(running);
    EXPECT_EQ(call("sync_ui_language", {{"language", "zh-Hans"}}), ok("null"));
    EXPECT_EQ(tray().spec.menu[0].label, "打开主窗口");
    EXPECT_EQ(tray().spec.tooltip, running);
    engine_sets(std::string(share::kIdleTooltip));
    EXPECT_EQ(call("sync_ui_language", {{"language", "en"}}), ok("null"));
    EXPECT_EQ(tray().spec.tooltip, "Vantorel · Not Sharing");
  }
}

TEST_F(TrayWindow, SyncUiLanguageWithoutTrayAnswersNullAndAFailedMenuKeepsTheTooltip) {
  // Before setup there is no tray, and the call still answers null.
  EXPECT_EQ(call("sync_ui_language", {{"language", "fr"}}), ok("null"));
  setup_with();
  tray().spec.tooltip = "Vantorel · sharing";
  // With the menu refused, the call answers with that error and leaves the tooltip set by hand
  // here untouched.
  app.menu_fails = true;
  EXPECT_EQ(call("sync_ui_language", {{"language", "fr"}}), error("menu refused"));
  EXPECT_EQ(tray().spec.tooltip, "Vantorel · sharing");
}

TEST_F(TrayWindow, OnlyALeftReleaseTogglesTheWindow) {
  struct Row {
    TrayEvent::Kind kind;
    MouseButton button;
    ButtonState state;
  };
  // Every row differs from a left-button release in just one field, and none of them may touch the
  // window.
  Row const ignored[] = {{TrayEvent::Kind::click, MouseButton::left, ButtonState::down},
                         {TrayEvent::Kind::click, MouseButton::right, ButtonState::up},
                         {TrayEvent::Kind::click, MouseButton::middle, ButtonState::up},
                         {TrayEvent::Kind::double_click, MouseButton::left, ButtonState::up},
                         {TrayEvent::Kind::enter, MouseButton::left, ButtonState::up},
                         {TrayEvent::Kind::move, MouseButton::left, ButtonState::up},
                         {TrayEvent::Kind::leave, MouseButton::left, ButtonState::up}};
  for (auto const& [kind, button, state] : ignored) {
    on_tray_icon_event(app, {kind, button, state, "main"});
    EXPECT_TRUE(app.main_window.ops.empty());
  }
  TrayEvent const left_release{TrayEvent::Kind::click, MouseButton::left, ButtonState::up, "main"};
  // The fake window starts visible, so the first left release hides it.
  on_tray_icon_event(app, left_release);
  EXPECT_FALSE(app.main_window.visible);
  // A hidden and minimized window is shown again in this order: the visibility query, then show,
  // unminimize and focus.
  app.main_window.minimized = true;
  app.main_window.ops.clear();
  on_tray_icon_event(app, left_release);
  EXPECT_EQ(app.main_window.ops, (std::vector<std::string>{"is_visible", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(app.main_window.visible);
  EXPECT_FALSE(app.main_window.minimized);

  // Visibility unknown: shown. Failures do not stop the later steps. No window: nothing.
  app.main_window.ops.clear();
  // When visibility cannot be read, the window counts as hidden. Each failing operation is still
  // followed by the next one, so all four are recorded.
  app.main_window.visibility_unknown = true;
  app.main_window.operations_fail = true;
  on_tray_icon_event(app, left_release);
  EXPECT_EQ(app.main_window.ops, (std::vector<std::string>{"is_visible", "show", "unminimize", "set_focus"}));
  // With no window, these two calls carry no expectations; they pass as long as they return.
  app.has_window = false;
  on_tray_icon_event(app, left_release);
  on_second_instance(app, {"/usr/bin/vantorel", "--autostart"}, "/");
}

TEST_F(TrayWindow, CloseHidesUnlessQuitting) {
  // Any event other than a close request leaves the window visible and does not block closing.
  desktop::WindowEvent other{desktop::WindowEvent::Kind::other};
  on_main_window_event(app, app.main_window, other);
  EXPECT_FALSE(other.prevent_close);
  EXPECT_TRUE(app.main_window.visible);

  desktop::WindowEvent close{desktop::WindowEvent::Kind::close_requested};
  on_main_window_event(app, app.main_window, close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(app.main_window.visible);

  // Once quitting is set, a close request goes through: close is not prevented and the window is
  // not hidden.
  ctx->share->state->quitting = true;
  app.main_window.visible = true;
  desktop::WindowEvent last{desktop::WindowEvent::Kind::close_requested};
  on_main_window_event(app, app.main_window, last);
  EXPECT_FALSE(last.prevent_close);
  EXPECT_TRUE(app.main_window.visible);
}

TEST_F(TrayWindow, SecondStartBringsTheWindowForwardAndStartsNothing) {
  app.main_window.visible = false;
  // Unlike the tray toggle, there is no visibility query here; the window is always shown,
  // unminimized and focused.
  on_second_instance(app, {"/usr/bin/vantorel", "--autostart"}, "/tmp");
  EXPECT_EQ(app.main_window.ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

TEST_F(TrayWindow, MenuOpenCopyAboutAndUnknownIds) {
  setup_with();
  app.main_window.visible = false;
  on_tray_menu_event(app, "open");
  EXPECT_TRUE(app.main_window.visible);

  on_tray_menu_event(app, "copy");
  EXPECT_EQ(app.events_seen(), (std::vector<std::pair<std::string, std::string>>{{"menu://copy-link", "null"}}));

  on_tray_menu_event(app, "about");
  ASSERT_EQ(app.messages.size(), 1u);
  EXPECT_EQ(app.messages[0].title, "关于 Vantorel");
  EXPECT_EQ(app.messages[0].kind, desktop::MessageKind::info);
  // The about text opens with the name and build version, then the platform line, then a blank
  // line.
  EXPECT_TRUE(app.messages[0].text.starts_with("Vantorel " VT_BUILD_VERSION "\n" + query_os_description().platform + "\n\n"))
      << app.messages[0].text;

  app.main_window.ops.clear();
  // Ids are matched exactly: a different case, a trailing blank, an empty id and a separator's
  // name all do nothing, and "quit " does not set quitting.
  for (auto const* id : {"Open", "quit ", "", "separator"}) on_tray_menu_event(app, id);
  EXPECT_TRUE(app.main_window.ops.empty());
  EXPECT_EQ(app.events_seen().size(), 1u);
  EXPECT_EQ(app.messages.size(), 1u);
  EXPECT_FALSE(ctx->share->state->quitting);
}

TEST_F(TrayWindow, StopSetsTheIdleTooltipThenAnnouncesNoShare) {
  setup_with();
  on_tray_menu_event(app, "stop");
  ASSERT_TRUE(app.pump_until([&] { return !app.events_seen().empty(); }));
  EXPECT_EQ(tray().tooltips, std::vector<std::string>{"Vantorel · 未分享"});
  EXPECT_EQ(app.events_seen(), (std::vector<std::pair<std::string, std::string>>{{"share://stopped", "null"}}));
  EXPECT_FALSE(app.exit_seen().has_value());
}

TEST_F(TrayWindow, QuitMarksQuittingThenExitsWithZeroAndNoEvent) {
  setup_with();
  // quitting is set inside the handler itself, while the exit waits for a task that the pump runs.
  on_tray_menu_event(app, "quit");
  EXPECT_TRUE(ctx->share->state->quitting);  // before the task has run
  ASSERT_TRUE(app.pump_until([&] { return app.exit_seen().has_value(); }));
  EXPECT_EQ(app.exit_seen(), 0);
  // The extra 50 ms gives any late event or tooltip from the quit time to show up.
  app.pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(app.events_seen().empty());
  EXPECT_TRUE(tray().tooltips.empty());
  // The exit detached the port: a late tooltip change completes without the loop.
  bool applied = false;
  // With the port detached, the completion runs at once inside the call, without pumping the loop.
  port->set_tray_tooltip("late", [&] { applied = true; });
  EXPECT_TRUE(applied);
}

}  // namespace
}  // namespace vt::app::test
