/*
 * These tests cover reading a folder through a descriptor opened beforehand, and turning that
 * folder into the HTML listing page. They check size_text's wording, the order sort_entries gives,
 * and what load_listing and list_directory keep, leave out, replace and lowercase. The
 * ListingFolder fixture makes a fresh share folder in a temporary tree for each test. ListingPage
 * builds on it: it points a ServerState root at that folder, renders pages for paths relative to
 * it, and drains streamed replies piece by piece. The later tests check the page's parts and their
 * order, its links, its escaping and its language, and how it behaves when the folder vanishes or
 * descriptors run out.
 */
#include "platform/dir_listing.hpp"
#include "server/files/listing_model.hpp"
#include "server/files/listing_page.hpp"
#include "server/files/text_escape.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include "support/descriptors_used_up.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Collects the shown names in list order, so whole orders can be compared in one expectation.
std::vector<std::string> names(std::vector<ListingEntry> const& list) {
  std::vector<std::string> out;
  for (auto const& e : list) out.emplace_back(e.name);
  return out;
}

// Matches may overlap, because the search resumes one byte past each hit: "aa" is found twice in
// "aaa".
std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Copies the English visitor text, so expectations can escape it the same way the page does.
std::string en(std::string_view key) { return std::string(i18n::visitor_text("en", key)); }

// A folder that fails to open is recorded as a test failure, and a default File is returned so the
// test can still go on.
platform::File opened(fs::path const& folder) {
  auto file = platform::File::open_read(folder);
  EXPECT_TRUE(file.has_value()) << folder;
  return file ? std::move(*file) : platform::File();
}

// Sizes below 1024 are whole bytes. From 1024 up, the unit is chosen by comparing the byte count
// before rounding, so 1048575 shows as "1024.0 KB" rather than "1.0 MB". TB is the largest unit,
// so 2^50 bytes shows as "1024.0 TB".
TEST(SizeText, OneDecimalFromOneKilobyteComparedBeforeRounding) {
  constexpr auto cases = std::to_array<std::pair<std::uint64_t, std::string_view>>({
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // exactly 1.25: a tie goes to the even tenth, as printf rounds
      {1792, "1.8 KB"},  // exactly 1.75
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5ull << 30, "5.0 GB"},
      {1ull << 40, "1.0 TB"},
      {1ull << 50, "1024.0 TB"},
      {~0ull, "16777216.0 TB"},  // past 2^53 bytes, where a double no longer holds every size
  });
  for (auto const& [bytes, want] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(size_text(bytes), want);
  }
}

// The shown names differ from their keys only in case. The sort compares keys byte by byte, so
// "ab" comes before "abc", and shown names make ties visible.
TEST(SortEntries, LowerCaseUtf8BytesStablePrefixFirst) {
  std::vector<std::string> const keys = {"b", "émile", "abc", "a", "emile", "ab", "a", "c"};
  std::vector<std::string_view> const shown = {"b", "Émile", "abc", "A", "emile", "ab", "a", "C"};
  std::vector<ListingEntry> list;
  for (std::size_t i = 0; i < keys.size(); ++i) list.push_back({shown[i], keys[i], false, 0});
  sort_entries(list);
  // "A" and "a" share a key and keep their order; "é" (C3 A9) sorts after every ASCII letter.
  EXPECT_EQ(names(list), (std::vector<std::string>{"A", "a", "ab", "abc", "b", "C", "emile", "Émile"}));
}

// Entries move to their places in place: many keys with long shared prefixes and many ties end
// in the order a stable sort by key gives.
TEST(SortEntries, ManyEntriesEndAsAStableSortByKeyPlacesThem) {
  // The fixed seed makes the keys the same on every run. With 300 suffixes across 2000 entries,
  // each key repeats several times, and each shown name is its index, so any unstable move of a
  // tie shows up as a name out of place.
  std::mt19937 random(7);
  std::vector<std::string> keys, shown;
  for (int i = 0; i < 2000; ++i) {
    keys.push_back("shared-prefix-of-many-" + std::to_string(random() % 300));
    shown.push_back(std::to_string(i));
  }
  std::vector<ListingEntry> list;
  for (std::size_t i = 0; i < keys.size(); ++i) list.push_back({shown[i], keys[i], false, i});
  std::vector<ListingEntry> want = list;
  std::stable_sort(want.begin(), want.end(), [](auto const& a, auto const& b) { return a.key < b.key; });
  sort_entries(list);
  EXPECT_EQ(names(list), names(want));
}

// Members are initialised in declaration order, so tree exists before dir asks it to create the
// share folder.
class ListingFolder : public ::testing::Test {
 protected:
  TempTree tree;
  fs::path dir = tree.folder("share");
};

// Names starting with a dot are left out of both lists. Folders and files are kept apart, and each
// list is sorted without case, so files[1] is "b", holding 2 bytes.
TEST_F(ListingFolder, FoldersFirstDotNamesHiddenEachListSorted) {
  tree.file("share/b", "bb");
  tree.file("share/A", "a");
  tree.file("share/C");
  tree.folder("share/zeta");
  tree.folder("share/Alpha");
  tree.folder("share/.git");
  tree.file("share/.part-upload", "x");
  auto listing = load_listing(opened(dir));
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(names(listing->folders), (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_EQ(names(listing->files), (std::vector<std::string>{"A", "b", "C"}));
  EXPECT_EQ(listing->files[1].size, 2u);
}

// list_directory keeps its raw directory order, so the test sorts by name first. A link to a file
// reports the target's 3000 bytes, a link to a folder comes back as a non-folder of size 0, and
// the dangling link is missing, leaving four entries.
TEST_F(ListingFolder, LinksAreFilesWithTheirTargetSizeAndBrokenOnesAreLeftOut) {
  tree.folder("share/real");
  tree.file("share/data.bin", std::string(3000, 'x'));
  tree.link("share/to-folder", "real");
  tree.link("share/to-file", "data.bin");
  tree.link("share/dangling", "nowhere");
  auto listing = platform::list_directory(opened(dir));
  ASSERT_TRUE(listing.has_value());
  auto& entries = listing->entries;
  std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 4u);
  auto expect = [&](std::size_t i, std::string_view name, bool is_dir, std::uint64_t size) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries[i].name, name);
    EXPECT_EQ(entries[i].is_dir, is_dir);
    EXPECT_EQ(entries[i].size, size);
  };
  expect(0, "data.bin", false, 3000);
  expect(1, "real", true, 0);
  expect(2, "to-file", false, 3000);
  expect(3, "to-folder", false, 0);
}

// The invalid 0xFF byte becomes U+FFFD (EF BF BD in UTF-8) and the entry is kept.
TEST_F(ListingFolder, InvalidUtf8NamesAreReplacedNotDropped) {
  tree.file("share/bad\xff name.txt");
  auto listing = load_listing(opened(dir));
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(names(listing->files), (std::vector<std::string>{"bad\xEF\xBF\xBD name.txt"}));
}

// The 3000 names are created in descending order, and each is about 76 bytes long, so the listing
// must be sorted after reading. The final name checks lowercasing beyond ASCII: É becomes é, and İ
// becomes i followed by a combining dot above (U+0307).
TEST_F(ListingFolder, KeysAreUnicodeLowerCaseAcrossManyReadBlocks) {
  // Enough long names to need several reads of the folder and several blocks of key text.
  std::string const tail(60, 'X');
  for (int i = 2999; i >= 0; --i) tree.file("share/Entry " + std::to_string(10000 + i) + tail);
  tree.file("share/\u00C9mile \u0130.TXT");
  auto listing = load_listing(opened(dir));
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->files.size(), 3001u);
  std::string const lower_tail(60, 'x');
  EXPECT_EQ(listing->files.front().key, "entry 10000" + lower_tail);
  EXPECT_EQ(listing->files[2999].key, "entry 12999" + lower_tail);
  EXPECT_EQ(listing->files.back().name, "\u00C9mile \u0130.TXT");
  EXPECT_EQ(listing->files.back().key, "\u00E9mile i\u0307.txt");
  // Every key is strictly greater than the one before, so no two keys collide and none is out of
  // order.
  for (std::size_t i = 1; i < listing->files.size(); ++i) ASSERT_LT(listing->files[i - 1].key, listing->files[i].key);
}

// A folder removed after it was opened gives no listing at all, not an empty one.
TEST_F(ListingFolder, RemovedAfterOpeningFails) {
  platform::File const folder = opened(tree.folder("share/gone"));
  fs::remove(tree.path("share/gone"));
  EXPECT_FALSE(load_listing(folder).has_value());
}

// The opened folder is the one read, whatever its name leads to by then: here a link to a folder
// outside the share, put in its place after the open.
TEST_F(ListingFolder, ReadsTheOpenedFolderNotWhatItsNameBecame) {
  // After the open, the folder is renamed and a link to a folder outside the share takes its name,
  // yet only inside.txt is listed.
  tree.file("share/sub/inside.txt");
  tree.file("outside/secret.txt");
  platform::File const folder = opened(tree.path("share/sub"));
  fs::rename(tree.path("share/sub"), tree.path("share/moved"));
  fs::create_directory_symlink(tree.path("outside"), tree.path("share/sub"));
  auto listing = load_listing(folder);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(names(listing->files), (std::vector<std::string>{"inside.txt"}));
  // The descriptor's own offset is untouched: the same descriptor lists again in full.
  EXPECT_EQ(load_listing(folder)->count(), 1u);
}

// Pages of a share at <tmp>/share, checked as text.
class ListingPage : public ListingFolder {
 protected:
  ServerState state;
  // The root is the canonical path of the share, and page() joins each relative path onto it.
  void SetUp() override { state.root = fs::canonical(dir); }

  // Every page requested through this helper must come back with status 200, and its full body is
  // returned whether it was sent whole or in pieces.
  std::string page(std::string_view rel, std::string_view query = "", std::string_view lang = "en") {
    fs::path folder = state.root;
    if (!rel.empty()) folder /= std::string(rel);
    Reply r = render_listing_page(state, opened(folder), rel, query, lang);
    EXPECT_EQ(r.status, 200u);
    return body_of(r);
  }

  // The page as the session sends it: piece after piece, adding up to the announced length.
  static std::string body_of(Reply& r, std::size_t hint = kPieceBytes) {
    if (!r.pieces) return r.body;
    std::string out;
    while (r.pieces->next(out, hint)) {
    }
    EXPECT_EQ(out.size(), r.pieces->length());
    return out;
  }
};

// Enabling zip and setting an uploads folder turns on the zip link, the file picker and the upload
// section.
TEST_F(ListingPage, ReplyHeadersAndPartsInOrder) {
  tree.file("share/docs/a.txt");
  state.allow_zip = true;
  state.uploads_dir = state.root / "_uploads";
  Reply r = render_listing_page(state, opened(state.root / "docs"), "docs", "", "en");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  std::string const b = body_of(r);
  EXPECT_TRUE(b.starts_with(R"(<!doctype html><html lang="en"><head><meta charset="utf-8">)"));
  EXPECT_TRUE(has(b, "<title>docs · " + html_escape(en("pageTitleSuffix")) + "</title><style>"));
  std::vector<std::string> const order = {
      "<header><h1>docs</h1>", R"(id="view-toggle")", R"(<a class="btn" href="/__zip?path=docs">)",
      R"(id="pick")", "</header><main><table><tr><td class=\"ic\">⬆️", R"(<div class="grid">)",
      R"(<p class="no-matches" id="no-matches" hidden>)", R"(<section id="up" hidden>)", "</main><footer><p>",
      R"(<select id="lang" aria-label="Language">)", "</footer><script>", "</body></html>"};
  // Each part is searched for from where the previous part was found, so the parts must appear in
  // the listed order.
  std::size_t at = 0;
  for (auto const& part : order) {
    SCOPED_TRACE(part);
    std::size_t const found = b.find(part, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  EXPECT_TRUE(b.ends_with("</script></body></html>"));
}

// The root page has no parent row. Deeper pages link to their path minus its last segment, and a
// trailing "/" is ignored.
TEST_F(ListingPage, TitleAndParentLinks) {
  tree.folder("share/a/b");
  tree.folder("share/x y/z");
  std::string const root = page("");
  EXPECT_TRUE(has(root, "<h1>share</h1>"));
  EXPECT_FALSE(has(root, "⬆️"));
  constexpr auto cases = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"a", R"(<a href="/">)"},
      {"a/b", R"(<a href="/a">)"},
      {"x y/z", R"(<a href="/x%20y">)"},  // encoded like every other link
      {"a/b/", R"(<a href="/a">)"},       // a trailing "/" still leads one folder up
  });
  for (auto const& [rel, link] : cases) {
    SCOPED_TRACE(rel);
    std::string const b = page(rel);
    EXPECT_TRUE(has(b, "<h1>" + html_escape(rel) + "</h1>"));
    EXPECT_TRUE(has(b, R"(<tr><td class="ic">⬆️</td><td>)" + std::string(link) + html_escape(en("parent"))));
    // substr(3) drops the leading "<a " from the row link, so the same href is expected in the
    // card.
    EXPECT_TRUE(has(b, R"(<a class="gcard" )" + std::string(link).substr(3) + R"(<span class="gicon">⬆️</span>)"));
  }
  // The parent link keeps only the lang parameter from the query and drops x=1.
  EXPECT_TRUE(has(page("a/b", "lang=de&x=1", "de"), R"(<a href="/a?lang=de">)"));
}

// In an entry link, the folder path is encoded as one segment, so its slash becomes %2F, and the
// name follows after a literal slash. The lang parameter is carried along.
TEST_F(ListingPage, EntryLinksEncodeRelAndNameAndKeepTheLanguage) {
  tree.folder("share/docs/2024/x y");
  tree.file("share/docs/2024/r.txt", "12345");
  std::string const b = page("docs/2024", "lang=de", "de");
  EXPECT_TRUE(has(b, R"(<tr data-name="x y"><td class="ic">📁</td><td><a href="/docs%2F2024/x%20y?lang=de">x y</a>)"
                     R"(</td><td class="sz"></td></tr>)"));
  EXPECT_TRUE(has(b, R"(<a class="gcard" data-name="r.txt" href="/docs%2F2024/r.txt?lang=de"><span class="gicon">📄)"
                     R"(</span><span class="gname">r.txt</span><span class="gsize">5 B</span></a>)"));
  EXPECT_TRUE(has(page("docs"), R"(<a href="/docs/2024">)"));
  tree.folder("share/top");
  EXPECT_TRUE(has(page(""), R"(<a href="/top">)"));
}

// With only dot entries, the table shows the empty row and the grid stays empty. Search and the
// view toggle are left out.
TEST_F(ListingPage, OnlyDotFilesGiveTheEmptyRowAndNoTools) {
  tree.file("share/.DS_Store");
  tree.folder("share/.cache");
  std::string const b = page("");
  EXPECT_TRUE(has(b, R"(<tr><td colspan="3" class="empty">)" + html_escape(en("empty")) + "</td></tr>"));
  EXPECT_TRUE(has(b, R"(<div class="grid"></div>)"));
  EXPECT_FALSE(has(b, R"(id="search")"));
  EXPECT_FALSE(has(b, R"(id="view-toggle")"));
  EXPECT_FALSE(has(b, "<tr data-name"));
  EXPECT_FALSE(has(b, "gcard\" data-name"));
}

// Seven folders alone give no search, view toggle, file picker or zip link. One added file makes
// eight entries, and both search and the toggle appear.
TEST_F(ListingPage, SearchFromEightEntriesViewSwitchOnlyWithFiles) {
  for (int i = 0; i < 7; ++i) tree.folder("share/f" + std::to_string(i));
  std::string const seven = page("");
  EXPECT_FALSE(has(seven, R"(id="search")"));
  EXPECT_FALSE(has(seven, R"(id="view-toggle")"));
  EXPECT_FALSE(has(seven, R"(id="pick")"));
  EXPECT_FALSE(has(seven, "/__zip"));
  tree.file("share/one.txt");
  std::string const eight = page("");
  std::string const hint = html_escape(en("searchPlaceholder"));
  EXPECT_TRUE(has(eight, R"(<input id="search" type="search" class="search" placeholder=")" + hint +
                             R"(" aria-label=")" + hint + R"(" autocomplete="off">)"));
  EXPECT_TRUE(has(eight, R"(<button class="btn" id="view-toggle" type="button">)" + html_escape(en("gridView"))));
}

// Extensions are matched without case (JPG, WebP), but "webps" is not a picture. HEIC gets the
// picture icon with no thumbnail, and .tar.gz gets the archive icon. Each thumbnailed picture
// appears twice, at width 64 in its row and at 320 in its card, so two pictures give four
// thumbnail links.
TEST_F(ListingPage, PicturesGetLazyThumbnailsAtTwoWidths) {
  tree.file("share/pics/photo.JPG");
  tree.file("share/pics/photo.HEIC");
  tree.file("share/pics/archive.tar.gz");
  tree.file("share/pics/noext");
  tree.file("share/pics/b.WebP");
  tree.file("share/pics/b.webps");
  std::string const b = page("pics");
  EXPECT_TRUE(has(b, R"(<td class="ic"><img loading="lazy" src="/__thumb?path=pics%2Fphoto.JPG&w=64" alt="" )"
                     R"~(width="28" height="28" onerror="this.replaceWith(document.createTextNode('🖼️'))"></td>)~"));
  EXPECT_TRUE(has(b, R"(<img loading="lazy" src="/__thumb?path=pics%2Fphoto.JPG&w=320" alt="" )"
                     R"~(onerror="this.replaceWith(document.createTextNode('🖼️'))"><span class="gname">)~"));
  EXPECT_TRUE(has(b, R"(<td class="ic">🖼️</td><td><a href="/pics/photo.HEIC">)"));
  EXPECT_TRUE(has(b, R"(<td class="ic">🗜️</td>)"));
  EXPECT_TRUE(has(b, R"(<td class="ic">📄</td><td><a href="/pics/noext">)"));
  EXPECT_TRUE(has(b, R"(src="/__thumb?path=pics%2Fb.WebP&w=64")"));
  EXPECT_TRUE(has(b, R"(<td class="ic">📄</td><td><a href="/pics/b.webps">)"));
  EXPECT_EQ(count(b, "/__thumb?"), 4u);
  tree.file("share/top.png");
  EXPECT_TRUE(has(page(""), R"(src="/__thumb?path=top.png&w=64")"));
}

// Visible text is HTML-escaped, and hrefs are percent-encoded, including "%" itself (a name
// holding "%2F" becomes %252F) and a newline (%0A). Non-ASCII letters stay as they are.
TEST_F(ListingPage, TrickyNamesAreEscapedEverywhere) {
  tree.add_tricky_names("share");
  tree.file("share/Tom & JERRY's <Log>.TXT");
  std::string const b = page("");
  EXPECT_FALSE(has(b, "<img src=x"));
  EXPECT_TRUE(has(b, ">&lt;img src=x onerror=alert(1)&gt; &quot;it&#39;s&quot; &amp; co.txt</a>"));
  EXPECT_TRUE(has(b, R"(href="/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%20%22it%27s%22%20%26%20co.txt")"));
  EXPECT_TRUE(has(b, R"(href="/a%252Fb.txt")"));
  EXPECT_TRUE(has(b, R"(href="/100%25%20sure.txt")"));
  EXPECT_TRUE(has(b, R"(href="/line%0Abreak.txt")"));
  EXPECT_TRUE(has(b, R"(data-name="🎉 party.png")"));
  EXPECT_TRUE(has(b, ">تقرير.pdf</a>"));
  // A search key that is not its name is escaped on its own, in the row and in the card.
  EXPECT_EQ(count(b, R"(data-name="tom &amp; jerry&#39;s &lt;log&gt;.txt")"), 2u);
  // The shown name also appears twice, once in the row and once in the card.
  EXPECT_EQ(count(b, ">Tom &amp; JERRY&#39;s &lt;Log&gt;.TXT<"), 2u);
  EXPECT_FALSE(has(b, ">.hidden<"));
  // Uploads are not enabled here, so the page holds a single script.
  EXPECT_EQ(count(b, "<script>"), 1u);
}

// Setting an uploads folder adds a second script, filled with the upload texts and the current
// folder.
TEST_F(ListingPage, UploadScriptFillsTextsAndFolderOnceAndSafely) {
  state.uploads_dir = state.root / "_uploads";
  tree.folder("share/__DONE__/<x>");
  std::string const b = page("__DONE__/<x>");
  EXPECT_TRUE(has(b, "<section id=\"up\" hidden><div id=\"up-list\"></div>\n"
                     "<input id=\"file\" type=\"file\" multiple hidden></section>\n<script>"));
  // The folder path goes in as it is: no placeholder inside it is filled, no "<" can close the script.
  EXPECT_TRUE(has(b, R"("__DONE__/\u003cx>")"));
  EXPECT_TRUE(has(b, '"' + script_string_escape(en("done")) + '"'));
  EXPECT_FALSE(has(b, "__REL__"));
  EXPECT_FALSE(has(b, "__PROCESSING__"));
  EXPECT_EQ(count(b, "</script>"), 2u);
  EXPECT_EQ(count(b, "<script>"), 2u);
}

// The German page marks exactly one of its 21 language options as selected. Script texts are
// HTML-escaped first, then escaped for the script string.
TEST_F(ListingPage, PageScriptAndLanguageMenuFollowThePageLanguage) {
  std::string const b = page("", "", "de");
  EXPECT_TRUE(has(b, R"(<html lang="de">)"));
  EXPECT_TRUE(has(b, R"(<option value="de" selected>Deutsch</option>)"));
  EXPECT_TRUE(has(b, R"(<option value="en">English</option><option value="zh-Hans">中文（简体）</option>)"));
  EXPECT_EQ(count(b, "<option "), 21u);
  EXPECT_EQ(count(b, " selected>"), 1u);
  std::string const list = script_string_escape(html_escape(i18n::visitor_text("de", "listView")));
  EXPECT_TRUE(has(b, '"' + list + '"'));
  EXPECT_FALSE(has(b, "__LIST__"));
  EXPECT_FALSE(has(b, "__GRID__"));
}

// The zip link encodes the folder path, slash included, and never carries the lang parameter.
TEST_F(ListingPage, ZipLinkEncodesTheFolderWithoutLanguage) {
  state.allow_zip = true;
  tree.folder("share/my docs/2024");
  std::string const b = page("my docs/2024", "lang=fr", "fr");
  EXPECT_TRUE(has(b, R"(<a class="btn" href="/__zip?path=my%20docs%2F2024">)" +
                         html_escape(i18n::visitor_text("fr", "downloadAllZip")) + "</a>"));
}

// A page many pieces long: every piece size makes the same bytes, a piece runs past its size by
// at most one fragment, and the length announced before the first piece is the page's.
TEST_F(ListingPage, ALargePageIsMadeInBoundedPiecesOfTheAnnouncedLength) {
  // The 3000 pictures plus one subfolder give 3001 rows and 3001 cards, and each name holds
  // characters that need both HTML escaping and percent-encoding.
  for (int i = 0; i < 3000; ++i) tree.file("share/big/" + std::to_string(i) + R"( <&"é>.png)");
  tree.folder("share/big/sub");
  // make drains the page with a given hint and records the largest growth of out in any single
  // call to next.
  auto make = [&](std::size_t hint) {
    Reply r = render_listing_page(state, opened(state.root / "big"), "big", "lang=de", "de");
    std::string out;
    std::size_t largest = 0;
    for (std::size_t before = 0; r.pieces->next(out, hint); before = out.size())
      largest = std::max(largest, out.size() - before);
    EXPECT_EQ(out.size(), r.pieces->length());
    // Once the page is done, next keeps reporting that nothing is left.
    EXPECT_FALSE(r.pieces->next(out, hint));
    return std::pair(out, largest);
  };
  auto const [whole, largest] = make(kPieceBytes);
  EXPECT_GT(whole.size(), 8 * kPieceBytes);
  EXPECT_LE(largest, kPieceBytes + 16 * 1024);
  // Hints of 1 and 1000 must produce the same bytes as the default piece size.
  for (std::size_t hint : {std::size_t{1}, std::size_t{1000}}) EXPECT_EQ(make(hint).first, whole);
  EXPECT_EQ(count(whole, "<tr data-name="), 3001u);
  EXPECT_EQ(count(whole, R"(<a class="gcard" data-name=)"), 3001u);
  EXPECT_TRUE(has(whole, R"(<a href="/big/0%20%3C%26%22%C3%A9%3E.png?lang=de">0 &lt;&amp;&quot;é&gt;.png</a>)"));
  EXPECT_TRUE(whole.ends_with("</body></html>"));
}

// A folder removed after opening answers 404 with the visitor's plain text, not a server error.
TEST_F(ListingPage, VanishedFolderAnswers404WithTheVisitorText) {
  platform::File const folder = opened(tree.folder("share/gone"));
  fs::remove(state.root / "gone");
  Reply r = render_listing_page(state, folder, "gone", "", "en");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, en("folderUnavailable"));
}

// A folder opened just before the descriptors ran out is read through the descriptor it was
// opened with: listed, and neither refused nor told to come back.
TEST_F(ListingPage, AFolderOpenedBeforeDescriptorsRanOutIsStillListed) {
  platform::File const folder = opened(tree.folder("share/docs"));
  // The reply is held in an optional, so its status is checked after the block that uses up the
  // descriptors has closed.
  std::optional<Reply> r;
  {
    test::DescriptorsUsedUp const used_up;
    r = render_listing_page(state, folder, "docs", "", "en");
  }
  EXPECT_EQ(r->status, 200u);
}

}  // namespace
}  // namespace vt::server
