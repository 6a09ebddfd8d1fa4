// Checks the shipped ui_locales.json as a translator or a careless edit could break it.
#include "app/ui_locales.hpp"
#include "core/unicode.hpp"
#include "support/locale_checks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vt::app {
namespace {

using nlohmann::ordered_json;

// Holds string_views so that the English table and the fixed Chinese rows can be constexpr arrays.
struct UiText {
  std::string_view key;
  std::string_view text;
};

// The English texts are the program's own and are kept byte for byte, in table order.
constexpr std::array<UiText, 59> english{
    UiText{"status.idle", "Not Sharing"},
    UiText{"status.sharing", "Sharing"},
    UiText{"status.failed", "Sharing Failed"},
    UiText{"status.tunnel", "Connecting to the Cloudflare tunnel (usually 5–15 seconds)…"},
    UiText{"folder.placeholder", "Choose a folder to publish to the internet temporarily"},
    UiText{"mode.label", "Share Mode"},
    UiText{"mode.folder", "Folder Share"},
    UiText{"mode.website", "Website Share"},
    UiText{"opt.lan", "Direct Connection on the Same Wi-Fi"},
    UiText{"opt.zip", "Allow One-Click Download All"},
    UiText{"opt.code", "Access Code"},
    UiText{"opt.uploads", "Allow Guest Uploads"},
    UiText{"opt.autostart", "Auto-start sharing"},
    UiText{"opt.stable", "Stable Link"},
    UiText{"menu.open", "Open Main Window"},
    UiText{"menu.copy", "Copy Link"},
    UiText{"menu.stop", "Stop Sharing"},
    UiText{"menu.quit", "Quit Vantorel"},
    UiText{"menu.about", "About Vantorel"},
    UiText{"onboard.1", "Temporarily Share a Folder to the Internet"},
    UiText{"onboard.2", "Creates a temporary public link and QR code; both stop working as soon as sharing ends"},
    UiText{"onboard.3", "They open it in a browser — no app to install"},
    UiText{"btn.start", "Start Sharing"},
    UiText{"btn.stop", "Stop Sharing"},
    UiText{"btn.copy", "Copy"},
    UiText{"btn.copied", "Copied"},
    UiText{"btn.open", "Open in Browser"},
    UiText{"link.public", "Public"},
    UiText{"link.lan", "LAN"},
    UiText{"err.throttled", "Cloudflare throttled new tunnels — wait a minute or two and retry."},
    UiText{"err.blocked", "The network or a proxy is blocking Cloudflare's port 7844. Turn off the VPN/proxy (especially TUN/global mode) and retry."},
    UiText{"err.port", "A local port is taken — retry in a moment or restart the app."},
    UiText{"err.folder", "That folder can't be read — it may have moved or be off-limits."},
    UiText{"err.offline", "Can't reach Cloudflare — check your connection and retry."},
    UiText{"err.helper", "cloudflared was not found. Put it in the resources folder next to the Vantorel program, or in a folder on your PATH, then try again."},
    UiText{"err.unknown", "Sharing didn't start — details below."},
    UiText{"folder.open", "Open folder"},
    UiText{"appInfo.openLog", "Open log"},
    UiText{"notice.folderGone", "The shared folder was moved or deleted, so sharing stopped."},
    UiText{"countdown.remaining", "{time} left"},
    UiText{"busy.starting", "Preparing the share link… (public links take 5–15 seconds)"},
    UiText{"busy.elapsed", "Waiting {n}s, still trying…"},
    UiText{"countdown.manual", "Active until you stop sharing"},
    UiText{"countdown.expired", "Sharing ended"},
    UiText{"summary.title", "Share recap"},
    UiText{"summary.line", "{views} views · {downloads} downloads · {zips} zips · {uploads} uploads"},
    UiText{"summary.durationSecs", "Lasted {secs}s"},
    UiText{"summary.durationMins", "Lasted {mins} min"},
    UiText{"uploads.counted", "Received {n} upload(s) · latest: {name}"},
    UiText{"btn.saveQr", "Save QR code"},
    UiText{"notice.qrSaved", "QR code saved to your Downloads folder."},
    UiText{"btn.copyMessage", "Copy message"},
    UiText{"share.message", "Here's the folder — open the link to browse and download: {url}"},
    UiText{"share.messageWithCode", "{message}\nAccess code: {code}"},
    UiText{"btn.launching", "Starting…"},
    UiText{"err.dropfolder", "Drop a folder, not a file"},
    UiText{"notice.tunnel", "Tunnel is up — the public link may take a few seconds to answer."},
    UiText{"notice.reconnecting", "The tunnel dropped — reconnecting automatically…"},
    UiText{"err.tunnelLost", "Couldn't restore the public tunnel; LAN sharing still works."},};

// The first key that the 18 languages besides English and Chinese keep in English.
constexpr std::size_t kFirstEnglishOnly = 29;
// Pins index 29 to "err.throttled". Adding or moving a key before it then breaks the build instead
// of quietly changing which texts count as English-only.
static_assert(english[kFirstEnglishOnly].key == "err.throttled");

ordered_json const& shipped() {
  // Parsing with exceptions turned off makes a malformed file come back as a discarded value
  // rather than throwing; the format test checks for that. The document is parsed once, on first
  // use.
  static ordered_json const doc = ordered_json::parse(ui_locales_json(), nullptr, false);
  return doc;
}

// Only these two exact codes count as Chinese. These two are translated in full, while the other
// languages keep English from index 29 on.
bool is_chinese(std::string_view lang) { return lang == "zh-Hans" || lang == "zh-Hant"; }

// Calls fn(language, position, key, text, English text) for every text of every language but English.
template <class Fn>
void for_each_translation(Fn fn) {
  // position counts the keys in file order and indexes the English table, so texts are paired with
  // English by position, not by key; the key-order test is what makes this pairing right. English
  // itself is skipped.
  for (auto const& [lang, texts] : shipped().items()) {
    if (lang == "en") continue;
    std::size_t position = 0;
    for (auto const& [key, text] : texts.items()) {
      SCOPED_TRACE(lang + "." + key);
      // In this void helper, ASSERT_LT ends the whole walk before an out-of-range index would be
      // read.
      ASSERT_LT(position, english.size());
      fn(lang, position, key, text.template get<std::string>(), std::string(english[position].text));
      ++position;
    }
  }
}

// The raw bytes must be valid UTF-8 before the parse result means anything.
TEST(ShippedUiTable, IsTwoBlankIndentedUtf8EndingInALineFeed) {
  std::string_view const text = ui_locales_json();
  EXPECT_TRUE(is_valid_utf8(text));
  ASSERT_FALSE(shipped().is_discarded());
  // Re-serialising reproduces the file only with two blanks per level, no repeated key and the
  // single final line feed.
  EXPECT_TRUE(shipped().dump(2) + "\n" == text) << "ui_locales.json is not in its canonical form";
}

TEST(ShippedUiTable, HasTheLanguagesInOrder) {
  ASSERT_TRUE(shipped().is_object());
  // The top-level members must be the languages of ui_languages, in that same order.
  EXPECT_EQ(test::member_names(shipped()), std::vector<std::string>(ui_languages.begin(), ui_languages.end()));
}

TEST(ShippedUiTable, EnglishIsTheFixedTextsInOrder) { test::expect_texts_in_order(shipped().at("en"), english); }

// Every language, English included, must have the English keys in English order, and every value
// must be a string.
TEST(ShippedUiTable, EveryLanguageHasEveryKeyInOrder) {
  std::vector<std::string> keys;
  for (auto const& [key, text] : english) keys.emplace_back(key);
  for (auto const& [lang, texts] : shipped().items()) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(test::member_names(texts), keys);
    for (auto const& [key, text] : texts.items()) EXPECT_TRUE(text.is_string()) << key;
  }
}

// These are the tray texts the tray tests expect for zh-Hans, pinned here to the table itself.
TEST(ShippedUiTable, TrayTextsInSimplifiedChinese) {
  constexpr std::array<UiText, 6> fixed{{
      {"status.idle", "未分享"},
      {"menu.open", "打开主窗口"},
      {"menu.copy", "复制链接"},
      {"menu.stop", "停止分享"},
      {"menu.about", "关于 Vantorel"},
      {"menu.quit", "退出 Vantorel"},
  }};
  for (auto const& [key, text] : fixed) EXPECT_EQ(shipped().at("zh-Hans").at(key).get<std::string>(), text) << key;
}

TEST(ShippedUiTable, OtherLanguagesKeepEnglishFromTheStartErrorsOn) {
  for_each_translation([](std::string const& lang, std::size_t position, std::string const&,
                          std::string const& text, std::string const& en) {
    // For the 18 languages other than English and Chinese, every text from index 29 on must equal
    // the English one byte for byte.
    if (!is_chinese(lang) && position >= kFirstEnglishOnly) {
      EXPECT_EQ(text, en);
    }
  });
}

TEST(ShippedUiTable, TranslatedTextsAreTranslated) {
  for_each_translation([](std::string const& lang, std::size_t position, std::string const&,
                           std::string const& text, std::string const& en) {
    // Texts that are meant to stay English are skipped. Any other text must be non-blank, may
    // equal the English only when it is a single word, and must be written in the script of its
    // language.
    if (!is_chinese(lang) && position >= kFirstEnglishOnly) return;
    EXPECT_FALSE(trim_white_space(text).empty());
    if (text == en) {
      EXPECT_TRUE(test::is_one_word(text)) << "untranslated: " << text;
    }
    EXPECT_TRUE(test::uses_own_script(lang, text)) << text;
  });
}

TEST(ShippedUiTable, TranslationsKeepPlaceholdersLineBreaksAndFixedWords) {
  // Words every language keeps: the product and the helper, brand and network names, the port.
  constexpr std::array<std::string_view, 6> kept{"Vantorel", "cloudflared", "Cloudflare", "Wi-Fi", "7844", "VPN"};
  for_each_translation([&](std::string const&, std::size_t, std::string const&, std::string const& text,
                           std::string const& en) {
    // Besides the same set of placeholder names, the counts of '{' and of line feeds must also
    // match the English, which catches a doubled placeholder or a lost line break.
    EXPECT_EQ(test::placeholders(text), test::placeholders(en));
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(en.begin(), en.end(), '{'));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(en.begin(), en.end(), '\n'));
    for (std::string_view word : kept) {
      if (en.find(word) != std::string::npos) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
      }
    }
  });
}

TEST(ShippedUiTable, ChineseVariantsUseTheirOwnCharacters) {
  test::expect_chinese_variants_apart(shipped().at("zh-Hans"), shipped().at("zh-Hant"));
}

// The loaded table must have one entry per language and 59 texts in each, and ui_text must return
// each shipped text unchanged.
TEST(ShippedUiTable, LoadedTableHoldsEveryText) {
  i18n::LocaleTable const& table = load_ui_locales();
  EXPECT_EQ(table.size(), ui_languages.size());
  for (auto const& [lang, texts] : shipped().items()) {
    SCOPED_TRACE(lang);
    ASSERT_EQ(table.at(lang).size(), english.size());
    for (auto const& [key, text] : texts.items()) EXPECT_EQ(ui_text(lang, key), text.get<std::string>()) << key;
  }
}

}  // namespace
}  // namespace vt::app
