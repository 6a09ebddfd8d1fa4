// Checks the shipped visitor_locales.json as a translator or a careless edit could break it.
#include "core/unicode.hpp"
#include "support/locale_checks.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt::i18n {
namespace {

using nlohmann::ordered_json;

// Pairs a key with its exact English text as views of literals, so the whole list can be
// constexpr.
struct EnglishText {
  std::string_view key;
  std::string_view text;
};

// The English texts are the program's own and are kept byte for byte, in table order.
constexpr std::array<EnglishText, 57> english{
    EnglishText{"brand", "Vantorel · Temporary share"},
    EnglishText{"sharedFolder", "Shared folder"},
    EnglishText{"subtitle", "This page is served temporarily by Vantorel. The link stops working when sharing stops or the app quits. Only share it with people you trust."},
    EnglishText{"parent", "Parent folder"},
    EnglishText{"uploadsBadge", "(visitor uploads)"},
    EnglishText{"empty", "This folder is empty"},
    EnglishText{"downloadAllZip", "⬇️ Download all (ZIP)"},
    EnglishText{"downloadAll", "⬇️ Download all"},
    EnglishText{"nameHeader", "Name"},
    EnglishText{"sizeHeader", "Size"},
    EnglishText{"modifiedHeader", "Modified"},
    EnglishText{"footerTip", "Tip: click a file name to preview or download. Large videos can be scrubbed in the player."},
    EnglishText{"uploadTitle", "Upload files"},
    EnglishText{"uploadHint", "Visitors can upload files here. Files are saved to the _uploads/ folder on the host Mac (visible in Finder) and never overwrite existing files. Large files upload in chunks and resume from the last chunk when you press Retry."},
    EnglishText{"dropHint", "Drag files here, or click to choose"},
    EnglishText{"pickFiles", "Choose files"},
    EnglishText{"pickFolder", "Choose folder"},
    EnglishText{"networkLocal", "Local access: fastest upload speed."},
    EnglishText{"networkLAN", "LAN access: upload speed depends on your Wi-Fi."},
    EnglishText{"networkPublic", "Public access: uploads go through Cloudflare, so large files can take a while. If you are on the same Wi-Fi as the sender, ask them for the local or LAN address for much faster transfers."},
    EnglishText{"uploading", "Uploading {n} / {total}: {name}"},
    EnglishText{"processingStatus", "File sent; the server is processing… ({n} / {total})"},
    EnglishText{"progress", "Uploading {n} / {total}: {percent}%"},
    EnglishText{"doneMsg", "Upload complete: {ok} / {total} files succeeded"},
    EnglishText{"savedHint", " (saved to _uploads/ on the host Mac)"},
    EnglishText{"failedHint", "; retry the failed files"},
    EnglishText{"retrying", "Retrying: {name}"},
    EnglishText{"retry", "Retry"},
    EnglishText{"failed", "Failed"},
    EnglishText{"done", "Done"},
    EnglishText{"processing", "Processing"},
    EnglishText{"gateTitle", "Access code required"},
    EnglishText{"gateDesc", "The sender protected this share. Enter the 6-digit access code to continue."},
    EnglishText{"gateSubmit", "Open share"},
    EnglishText{"gateFooter", "The access code comes from the sender. The link expires when sharing stops or the timer ends."},
    EnglishText{"gateWrong", "Incorrect code. Please try again."},
    EnglishText{"gateTooMany", "Too many incorrect attempts. Please wait a minute and try again."},
    EnglishText{"listView", "List"},
    EnglishText{"gridView", "Gallery"},
    EnglishText{"statusFooter", "Served temporarily by Vantorel. The link stops working when sharing ends."},
    EnglishText{"pageTitleSuffix", "Temporary share"},
    EnglishText{"itemOne", "{n} item"},
    EnglishText{"itemMany", "{n} items"},
    EnglishText{"folderOne", "{n} folder"},
    EnglishText{"folderMany", "{n} folders"},
    EnglishText{"searchPlaceholder", "Search file names…"},
    EnglishText{"folderUnavailable", "The sender moved or deleted this folder, so it cannot be shared right now."},
    EnglishText{"uploadDiskFull", "The sender's disk is full, so this upload was not saved."},
    EnglishText{"uploadFailed", "The upload did not finish — please try again."},
    EnglishText{"pageMissing", "This page does not exist."},
    EnglishText{"pathForbidden", "That location cannot be opened."},
    EnglishText{"folderGone", "That folder no longer exists."},
    EnglishText{"packageFailed", "Packaging failed — please try again."},
    EnglishText{"packageTooLarge", "This folder is too large to package ({files} files / {size} GB)."},
    EnglishText{"thumbUnavailable", "Preview unavailable."},
    EnglishText{"zipBusy", "Several people are packaging at once — try again in a few seconds."},
    EnglishText{"noMatches", "No matching files"},
};

// Parses once into a function-local static. ordered_json keeps members in file order, which the
// order checks and the dump comparison rely on. A null callback with exceptions off yields a
// discarded value instead of throwing, so the canonical-form test can report a broken file.
ordered_json const& shipped() {
  static ordered_json const doc = ordered_json::parse(visitor_locales_json(), nullptr, false);
  return doc;
}

// Calls fn(language, key, text, english text) for every text of every language but English.
template <class Fn>
void for_each_translation(Fn fn) {
  // Throws if the table has no English. Further down, en.at(key) throws for a key English lacks,
  // and get<std::string> throws for a non-string. Either exception fails the calling test.
  ordered_json const& en = shipped().at("en");
  for (auto const& [lang, texts] : shipped().items()) {
    if (lang == "en") continue;
    for (auto const& [key, text] : texts.items()) {
      // Labels each failure as language.key, for example "ja.retry".
      SCOPED_TRACE(lang + "." + key);
      fn(lang, key, text.template get<std::string>(), en.at(key).template get<std::string>());
    }
  }
}

TEST(ShippedTable, IsOneBlankIndentedUtf8EndingInALineFeed) {
  std::string_view const text = visitor_locales_json();
  EXPECT_TRUE(is_valid_utf8(text));
  // A parse failure would leave the later comparison running against a discarded value.
  ASSERT_FALSE(shipped().is_discarded());
  // Re-serialising reproduces the file only with one blank per level, ": " and ",\n" between
  // members, no repeated key and the single final line feed.
  EXPECT_TRUE(shipped().dump(1) + "\n" == text) << "visitor_locales.json is not in its canonical form";
}

TEST(ShippedTable, HasTheVisitorLanguagesInOrder) {
  ASSERT_TRUE(shipped().is_object());
  // The file's language order must equal visitor_languages, so both have to change together.
  EXPECT_EQ(test::member_names(shipped()),
            std::vector<std::string>(visitor_languages.begin(), visitor_languages.end()));
}

// English must match the array above in key order as well as in every byte.
TEST(ShippedTable, EnglishIsTheFixedTextsInOrder) { test::expect_texts_in_order(shipped().at("en"), english); }

// English is checked against its own keys too. Requiring string values here is what keeps the
// get<std::string> calls in for_each_translation from throwing.
TEST(ShippedTable, EveryLanguageHasEnglishKeysInOrder) {
  std::vector<std::string> const keys = test::member_names(shipped().at("en"));
  for (auto const& [lang, texts] : shipped().items()) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(test::member_names(texts), keys);
    for (auto const& [key, text] : texts.items()) EXPECT_TRUE(text.is_string()) << key;
  }
}

TEST(ShippedTable, TranslationsKeepPlaceholdersAndFixedWords) {
  // Words the English keeps in every language: the product, a folder name, brand and
  // platform names, and the download buttons' arrow.
  constexpr std::array<std::string_view, 7> kept{"Vantorel", "_uploads/", "ZIP", "Cloudflare",
                                                 "Wi-Fi", "Finder", "Mac"};
  // Applies the same checks to each translated text against its English text.
  for_each_translation([&](std::string const&, std::string const&, std::string const& text,
                           std::string const& en) {
    EXPECT_FALSE(trim_white_space(text).empty());
    EXPECT_EQ(test::placeholders(text), test::placeholders(en));
    // The raw '{' counts must also agree. "Uploading {n} / {total}: {name}" has three, so a stray
    // or lost brace shows up even if the placeholder lists happen to match.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(en.begin(), en.end(), '{'));
    for (std::string_view word : kept) {
      // A kept word is required only where that key's English contains it. For example, "retry"
      // contains none of them, so nothing is checked there.
      if (en.find(word) != std::string::npos) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
      }
    }
    std::string_view const arrow = "\u2B07\uFE0F ";
    // The check works in both directions. The two download keys must keep the arrow and its
    // trailing space, and no other key may gain it.
    EXPECT_EQ(std::string_view(text).starts_with(arrow), std::string_view(en).starts_with(arrow));
  });
}

TEST(ShippedTable, NothingLeftInEnglish) {
  for_each_translation([](std::string const& lang, std::string const&, std::string const& text,
                           std::string const& en) {
    // A text equal to its English passes only if it is a single word. Every text, translated or
    // not, must also use the language's own script.
    if (text == en) {
      EXPECT_TRUE(test::is_one_word(text)) << "untranslated: " << text;
    }
    EXPECT_TRUE(test::uses_own_script(lang, text)) << text;
  });
}

TEST(ShippedTable, ChineseVariantsUseTheirOwnCharacters) {
  // The Simplified and Traditional tables are handed to the helper together.
  test::expect_chinese_variants_apart(shipped().at("zh-Hans"), shipped().at("zh-Hant"));
}

TEST(ShippedTable, LoadedTableHoldsEveryText) {
  // This is the table built by the program's own loader, not by the test's nlohmann parse.
  LocaleTable const& table = load_visitor_locales();
  EXPECT_EQ(table.size(), visitor_languages.size());
  for (auto const& [lang, texts] : shipped().items()) {
    SCOPED_TRACE(lang);
    // Each language must hold all 57 keys. ASSERT ends the whole test at the first language with
    // the wrong size.
    ASSERT_EQ(table.at(lang).size(), english.size());
    for (auto const& [key, text] : texts.items())
      EXPECT_EQ(visitor_text(lang, key), text.get<std::string>()) << key;
  }
}

}  // namespace
}  // namespace vt::i18n
