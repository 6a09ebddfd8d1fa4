#include "app/ui_locales.hpp"
#include "app/ui_tray_texts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vt::app {
namespace {

struct LookupCase {
  std::string_view language;
  std::string_view key;
  std::string_view text;
};

TEST(UiText, LooksUpTheCodeAsGivenThenEnglishThenTheKey) {
  constexpr std::array cases{
      LookupCase{"zh-Hans", "menu.open", "打开主窗口"},
      LookupCase{"zh-Hant", "menu.copy", "複製連結"},
      LookupCase{"de", "menu.quit", "Vantorel beenden"},
      // No normalising: case, separator, blanks, region or a bare primary tag all miss.
      LookupCase{"zh-hans", "menu.open", "Open Main Window"},
      LookupCase{"zh_Hans", "menu.open", "Open Main Window"},
      LookupCase{"zh", "menu.open", "Open Main Window"},
      LookupCase{"zh-CN", "menu.open", "Open Main Window"},
      LookupCase{" de", "menu.quit", "Quit Vantorel"},
      LookupCase{"de-DE", "menu.quit", "Quit Vantorel"},
      LookupCase{"", "menu.open", "Open Main Window"},
      // The start errors and later texts are English in the other 18 languages.
      LookupCase{"ja", "err.port", "A local port is taken — retry in a moment or restart the app."},
      LookupCase{"en", "err.port", "A local port is taken — retry in a moment or restart the app."},
      LookupCase{"zh-Hans", "err.port", "本地端口被占用——请稍后重试或重启应用。"},
      // A key no language has comes back unchanged, in any language.
      LookupCase{"en", "menu.nothing", "menu.nothing"},
      LookupCase{"zh-Hans", "Menu.Open", "Menu.Open"},
      LookupCase{"xx", "", ""},
  };
  for (auto const& [language, key, text] : cases) {
    SCOPED_TRACE(std::string(language) + " / " + std::string(key));
    EXPECT_EQ(ui_text(language, key), text);
  }
}

TEST(UiText, PlaceholdersAreLeftForThePage) {
  EXPECT_EQ(ui_text("en", "share.messageWithCode"), "{message}\nAccess code: {code}");
  EXPECT_EQ(ui_text("zh-Hant", "summary.durationSecs"), "持續 {secs} 秒");
}

struct MenuCase {
  std::optional<std::string> saved;
  std::array<std::string_view, 6> labels;
};

TEST(TrayTexts, StartUpMenuInTheSavedLanguage) {
  std::array const cases{
      MenuCase{"zh-Hans", {"打开主窗口", "复制链接", "停止分享", "", "关于 Vantorel", "退出 Vantorel"}},
      MenuCase{std::nullopt,
               {"Open Main Window", "Copy Link", "Stop Sharing", "", "About Vantorel", "Quit Vantorel"}},
      // A region tag as saved is no code of the table: English until the page syncs its own.
      MenuCase{"zh-CN", {"Open Main Window", "Copy Link", "Stop Sharing", "", "About Vantorel", "Quit Vantorel"}},
  };
  constexpr std::array<std::string_view, 6> ids{"open", "copy", "stop", "", "about", "quit"};
  for (auto const& [saved, labels] : cases) {
    SCOPED_TRACE(saved.value_or("null"));
    auto const entries = tray_menu_entries(startup_ui_language(saved));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].id, ids[i]);
      EXPECT_EQ(entries[i].label, labels[i]);
    }
  }
  EXPECT_EQ(startup_ui_language(std::nullopt), "en");
  EXPECT_EQ(startup_ui_language(std::string{}), "");  // stored as is, also when empty
}

TEST(TrayTexts, IdleTooltipInTheLanguageElseEnglish) {
  EXPECT_EQ(idle_tray_tooltip("zh-Hans"), kTrayStartTooltip);
  EXPECT_EQ(idle_tray_tooltip("de"), "Vantorel · Keine Freigabe");
  EXPECT_EQ(idle_tray_tooltip("xx"), "Vantorel · Not Sharing");
  EXPECT_EQ(idle_tray_tooltip("EN"), "Vantorel · Not Sharing");
}

}  // namespace
}  // namespace vt::app
