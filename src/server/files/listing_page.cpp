#include "server/files/listing_page.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/files/listing_model.hpp"
#include "server/files/page_template.hpp"
#include "server/files/text_escape.hpp"
#include "server/files/visitor_open.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vt::embedded {
extern const std::string_view asset_listing_css;
extern const std::string_view asset_listing_js;
extern const std::string_view asset_upload_js;
}  // namespace vt::embedded

namespace vt::server {

namespace {

using namespace std::string_view_literals;

using LanguageLabel = std::pair<std::string_view, std::string_view>;  // code, label
constexpr std::array<LanguageLabel, 21> kLanguageMenu = {{
    {"en", "English"}, {"zh-Hans", "中文（简体）"}, {"zh-Hant", "中文（繁體）"}, {"ja", "日本語"},
    {"ko", "한국어"}, {"de", "Deutsch"}, {"fr", "Français"}, {"nl", "Nederlands"}, {"it", "Italiano"},
    {"es", "Español"}, {"pt-BR", "Português (Brasil)"}, {"pl", "Polski"}, {"cs", "Čeština"},
    {"ru", "Русский"}, {"uk", "Українська"}, {"tr", "Türkçe"}, {"vi", "Tiếng Việt"}, {"th", "ไทย"},
    {"id", "Bahasa Indonesia"}, {"hi", "हिन्दी"}, {"sv", "Svenska"},
}};

constexpr bool menu_matches_languages() {
  for (std::size_t i = 0; i < kLanguageMenu.size(); ++i)
    if (kLanguageMenu[i].first != i18n::visitor_languages[i]) return false;
  return true;
}
static_assert(menu_matches_languages(), "the language menu lists the visitor languages in their order");

constexpr std::array<std::string_view, 5> kThumbnailExtensions = {"jpg", "jpeg", "png", "gif", "webp"};
constexpr auto kThumbnailCodes = [] {
  std::array<std::uint64_t, kThumbnailExtensions.size()> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = *short_text_code(kThumbnailExtensions[i]);
  return codes;
}();
// When a thumbnail cannot be made, the browser shows the picture icon in its place.
constexpr std::string_view kRowImageTail =
    R"~(" alt="" width="28" height="28" onerror="this.replaceWith(document.createTextNode('🖼️'))">)~";
constexpr std::string_view kCardImageTail = R"~(" alt="" onerror="this.replaceWith(document.createTextNode('🖼️'))">)~";

// The page's fixed texts as they are built.
struct Page {
  std::string out;
  std::string_view rel;
  std::string_view lang;
  std::string suffix;  // ?lang=… for links, or empty

  void text(std::string_view key) { append_html_escaped(out, i18n::visitor_text(lang, key)); }
};

// What every entry's links share, encoded once for the page.
struct LinkBase {
  std::string link_prefix;   // "/" + the encoded folder + "/", or "/" at the top
  std::string thumb_prefix;  // the encoded folder + "%2F", or nothing at the top
  std::string suffix;        // ?lang=… or nothing

  LinkBase(std::string_view rel, std::string suffix_text) : link_prefix("/"), suffix(std::move(suffix_text)) {
    if (rel.empty()) return;
    append_percent_encoded(thumb_prefix, rel);
    link_prefix += thumb_prefix;
    link_prefix += '/';
    thumb_prefix += "%2F"sv;
  }
};

// The thumbnail route's formats, by the ASCII lower-cased extension; integer compares per row.
bool has_thumbnail(std::string_view name) {
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto const code = short_text_code(name.substr(dot + 1), true);
  return code && std::find(kThumbnailCodes.begin(), kThumbnailCodes.end(), *code) != kThumbnailCodes.end();
}

// The icon an entry shows; none when a thumbnail stands in its place.
std::string_view icon_of(ListingEntry const& e, bool has_thumb) {
  if (e.is_dir) return "📁";
  return has_thumb ? std::string_view() : file_icon(e.name);
}

// What counting an entry found out, kept (one byte per entry) so that making its row and its
// card need not find it out again: most names need no HTML escape, and then their text is used
// where it lies.
using EntryFacts = std::uint8_t;
constexpr EntryFacts kNameEscapes = 1;  // the name holds a byte that HTML escapes
constexpr EntryFacts kKeyEscapes = 2;   // the key, where it is not the name, holds one
constexpr EntryFacts kThumbnail = 4;    // the thumbnail route can show the file

// One entry's escaped pieces, made once and used by both its row and its card. One instance
// serves every entry of a page, so its buffers stop growing after the first few entries.
class EntryText {
 public:
  void fill(LinkBase const& p, ListingEntry const& e, EntryFacts facts);

  std::string_view key() const { return key_; }    // search key, HTML-escaped
  std::string_view name() const { return name_; }  // HTML-escaped
  // "/rel/name" + suffix, rel and name each encoded whole (slashes in rel travel as %2F)
  std::string_view link() const { return link_; }
  // The thumbnail route's path value "rel/name" encoded whole; empty without one.
  std::string_view thumb() const { return thumb_; }
  std::string_view size() const { return size_.view(); }
  std::string_view icon() const { return icon_; }

 private:
  // The text itself when it needs no escape, else its escape made in `buffer`.
  static std::string_view escaped(std::string_view text, bool escapes, std::string& buffer) {
    if (!escapes) return text;
    buffer.clear();
    append_html_escaped(buffer, text);
    return buffer;
  }

  std::string name_buffer_;
  std::string key_buffer_;
  std::string_view name_;
  std::string_view key_;
  std::string link_;
  std::string thumb_;
  SizeText size_;
  std::string_view icon_;
};

void EntryText::fill(LinkBase const& p, ListingEntry const& e, EntryFacts facts) {
  name_ = escaped(e.name, (facts & kNameEscapes) != 0, name_buffer_);
  key_ = e.key_is_name() ? name_ : escaped(e.key, (facts & kKeyEscapes) != 0, key_buffer_);
  link_ = p.link_prefix;
  std::size_t const encoded_at = link_.size();
  append_percent_encoded(link_, e.name);
  std::string_view const encoded = std::string_view(link_).substr(encoded_at);
  thumb_.clear();
  if ((facts & kThumbnail) != 0) {
    thumb_ = p.thumb_prefix;
    thumb_ += encoded;
  }
  link_ += p.suffix;
  size_ = e.is_dir ? SizeText() : SizeText(e.size);
  icon_ = icon_of(e, !thumb_.empty());
}

// A text that only its length stands for.
struct Length {
  std::size_t bytes = 0;
  bool empty() const { return bytes == 0; }
};

// The lengths of an entry's pieces, found without making them: the page is counted before it
// is sent, and counting this way costs a scan of the name instead of building its texts.
class EntryLengths {
 public:
  // Answers what it found out, for the entry's text to use.
  EntryFacts fill(LinkBase const& p, ListingEntry const& e) {
    EntryFacts facts = 0;
    name_.bytes = html_escaped_size(e.name);
    if (name_.bytes != e.name.size()) facts |= kNameEscapes;
    if (e.key_is_name()) {
      key_.bytes = name_.bytes;
    } else {
      key_.bytes = html_escaped_size(e.key);
      if (key_.bytes != e.key.size()) facts |= kKeyEscapes;
    }
    std::size_t const encoded = percent_encoded_size(e.name);
    link_.bytes = p.link_prefix.size() + encoded + p.suffix.size();
    bool const thumb = !e.is_dir && has_thumbnail(e.name);
    if (thumb) facts |= kThumbnail;
    thumb_.bytes = thumb ? p.thumb_prefix.size() + encoded : 0;
    size_.bytes = e.is_dir ? 0 : SizeText(e.size).view().size();
    icon_ = icon_of(e, thumb);
    return facts;
  }

  Length key() const { return key_; }
  Length name() const { return name_; }
  Length link() const { return link_; }
  Length thumb() const { return thumb_; }
  Length size() const { return size_; }
  std::string_view icon() const { return icon_; }

 private:
  Length key_, name_, link_, thumb_, size_;
  std::string_view icon_;
};

// Stands in for the page's text where only its length is wanted.
struct ByteCount {
  std::uint64_t bytes = 0;
  ByteCount& operator+=(std::string_view text) {
    bytes += text.size();
    return *this;
  }
  ByteCount& operator+=(Length length) {
    bytes += length.bytes;
    return *this;
  }
};

// Rows and cards are written by one template for the text and for its count, so the length
// announced is the length sent.
template <class Out, class Text>
void append_thumb_img(Out& out, Text const& t, std::string_view width) {
  out += R"(<img loading="lazy" src="/__thumb?path=)"sv;
  out += t.thumb();
  out += "&w="sv;
  out += width;
}

template <class Out, class Text>
void append_row(Out& out, Text const& t) {
  out += R"(<tr data-name=")"sv;
  out += t.key();
  out += R"("><td class="ic">)"sv;
  if (t.thumb().empty()) {
    out += t.icon();
  } else {
    append_thumb_img(out, t, "64");
    out += kRowImageTail;
  }
  out += R"(</td><td><a href=")"sv;
  out += t.link();
  out += R"(">)"sv;
  out += t.name();
  out += R"(</a></td><td class="sz">)"sv;
  out += t.size();
  out += "</td></tr>"sv;
}

template <class Out, class Text>
void append_card(Out& out, Text const& t) {
  out += R"(<a class="gcard" data-name=")"sv;
  out += t.key();
  out += R"(" href=")"sv;
  out += t.link();
  out += R"(">)"sv;
  if (t.thumb().empty()) {
    out += R"(<span class="gicon">)"sv;
    out += t.icon();
    out += "</span>"sv;
  } else {
    append_thumb_img(out, t, "320");
    out += kCardImageTail;
  }
  out += R"(<span class="gname">)"sv;
  out += t.name();
  out += R"(</span><span class="gsize">)"sv;
  out += t.size();
  out += "</span></a>"sv;
}

// The folder above: rel up to its last "/", percent-encoded like the entry links. Trailing "/" are
// dropped first, or "a/b/" would link to itself instead of "a".
std::string parent_link(Page const& p) {
  std::string_view rel = p.rel;
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  std::size_t const slash = rel.rfind('/');
  std::string_view const parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  std::string link = "/";
  append_percent_encoded(link, parent);
  return link + p.suffix;
}

void append_parent_row(Page& p, std::string const& link) {
  p.out += R"(<tr><td class="ic">⬆️</td><td><a href=")"sv;
  p.out += link;
  p.out += R"(">)"sv;
  p.text("parent");
  p.out += "</a></td><td></td></tr>"sv;
}

void append_parent_card(Page& p, std::string const& link) {
  p.out += R"(<a class="gcard" href=")"sv;
  p.out += link;
  p.out += R"("><span class="gicon">⬆️</span><span class="gname">)"sv;
  p.text("parent");
  p.out += R"(</span><span class="gsize"></span></a>)"sv;
}

void append_toolbar(Page& p, ServerState const& state, Listing const& listing) {
  if (listing.count() > 7) {
    p.out += R"(<input id="search" type="search" class="search" placeholder=")"sv;
    p.text("searchPlaceholder");
    p.out += R"(" aria-label=")"sv;
    p.text("searchPlaceholder");
    p.out += R"(" autocomplete="off">)"sv;
  }
  if (!listing.files.empty()) {
    p.out += R"(<button class="btn" id="view-toggle" type="button">)"sv;
    p.text("gridView");
    p.out += "</button>"sv;
  }
  if (state.allow_zip) {
    p.out += R"(<a class="btn" href="/__zip?path=)"sv;
    append_percent_encoded(p.out, p.rel);
    p.out += R"(">)"sv;
    p.text("downloadAllZip");
    p.out += "</a>"sv;
  }
  if (state.uploads_dir) {
    p.out += R"(<button class="btn" id="pick" type="button">)"sv;
    p.text("uploadTitle");
    p.out += "</button>"sv;
  }
}

std::string script_text(std::string_view lang, std::string_view key) {
  return script_string_escape(i18n::visitor_text(lang, key));
}

void append_upload_section(Page& p) {
  p.out += "<section id=\"up\" hidden><div id=\"up-list\"></div>\n"
           "<input id=\"file\" type=\"file\" multiple hidden></section>\n<script>";
  append_filled(p.out, embedded::asset_upload_js,
                {{"__DONE__", script_text(p.lang, "done")},
                 {"__FAILED__", script_text(p.lang, "failed")},
                 {"__PROCESSING__", script_text(p.lang, "processing")},
                 {"__RETRY__", script_text(p.lang, "retry")},
                 {"__REL__", script_string_escape(p.rel)}});
  p.out += "</script>"sv;
}

void append_language_menu(Page& p) {
  for (auto const& [code, label] : kLanguageMenu) {
    p.out += R"(<option value=")"sv;
    p.out += code;
    p.out += code == p.lang ? R"(" selected>)" : R"(">)";
    append_html_escaped(p.out, label);
    p.out += "</option>"sv;
  }
}

// The labels are HTML-escaped texts; the script writes them into the button as HTML.
void append_page_script(Page& p) {
  p.out += "<script>"sv;
  append_filled(p.out, embedded::asset_listing_js,
                {{"__LIST__", script_string_escape(html_escape(i18n::visitor_text(p.lang, "listView")))},
                 {"__GRID__", script_string_escape(html_escape(i18n::visitor_text(p.lang, "gridView")))}});
  p.out += "</script>"sv;
}

// The last named component of the shared folder, or the product name for "/".
std::string root_title(std::filesystem::path const& root) {
  std::string name;
  for (auto const& part : root)
    if (!part.empty() && part != root.root_directory()) name = part.native();
  return name.empty() ? std::string("Vantorel") : lossy_utf8(name);
}

void append_head(Page& p, std::string_view title) {
  p.out += R"(<!doctype html><html lang=")"sv;
  append_html_escaped(p.out, p.lang);
  p.out += R"("><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">)"sv;
  p.out += "<title>"sv;
  append_html_escaped(p.out, title);
  p.out += " · "sv;
  p.text("pageTitleSuffix");
  p.out += "</title><style>"sv;
  p.out += embedded::asset_listing_css;
  p.out += "</style></head>"sv;
}

// The fixed texts around the entries: before the rows, between the rows and the cards, after
// the cards.
struct PageTexts {
  std::string before;
  std::string between;
  std::string after;
};

PageTexts page_texts(Page& p, ServerState const& state, Listing const& listing, std::string_view title) {
  PageTexts texts;
  append_head(p, title);
  p.out += "<body><header><h1>"sv;
  append_html_escaped(p.out, title);
  p.out += "</h1>"sv;
  append_toolbar(p, state, listing);
  p.out += "</header><main><table>"sv;
  std::string const parent = p.rel.empty() ? std::string() : parent_link(p);
  if (!p.rel.empty()) append_parent_row(p, parent);
  texts.before = std::exchange(p.out, {});

  if (listing.count() == 0) {
    p.out += R"(<tr><td colspan="3" class="empty">)"sv;
    p.text("empty");
    p.out += "</td></tr>"sv;
  }
  p.out += R"(</table><div class="grid">)"sv;
  if (!p.rel.empty()) append_parent_card(p, parent);
  texts.between = std::exchange(p.out, {});

  p.out += "</div>"sv;
  p.out += R"(<p class="no-matches" id="no-matches" hidden>)"sv;
  p.text("noMatches");
  p.out += "</p>"sv;
  if (state.uploads_dir) append_upload_section(p);
  p.out += "</main><footer><p>"sv;
  p.text("footerTip");
  p.out += R"(</p><select id="lang" aria-label="Language">)"sv;
  append_language_menu(p);
  p.out += "</select></footer>"sv;
  append_page_script(p);
  p.out += "</body></html>"sv;
  texts.after = std::exchange(p.out, {});
  return texts;
}

// The page as it is sent: the fixed texts are made at once; each entry's table row and grid card
// are made when their turn comes, so a page of any size holds one piece of memory at a time.
class ListingPageBody final : public BodyPieces {
 public:
  ListingPageBody(Listing listing, LinkBase base, PageTexts texts)
      : listing_(std::move(listing)), base_(std::move(base)), texts_(std::move(texts)), facts_(listing_.count()) {
    length_ = measure();
  }

  std::uint64_t length() const override { return length_; }

  bool next(std::string& out, std::size_t hint) override {
    std::size_t const start = out.size();
    while (part_ != Part::done && out.size() - start < hint) {
      switch (part_) {
        case Part::before: out += texts_.before; break;
        case Part::rows: if (!append_entries(out, start + hint, append_row<std::string, EntryText>)) continue; break;
        case Part::between: out += texts_.between; break;
        case Part::cards: if (!append_entries(out, start + hint, append_card<std::string, EntryText>)) continue; break;
        case Part::after: out += texts_.after; break;
        case Part::done: break;
      }
      part_ = static_cast<Part>(static_cast<int>(part_) + 1);
    }
    return out.size() > start;
  }

 private:
  enum class Part { before, rows, between, cards, after, done };

  ListingEntry const& entry(std::size_t i) const {
    return i < listing_.folders.size() ? listing_.folders[i] : listing_.files[i - listing_.folders.size()];
  }

  // Appends entries until `out` reaches `until` bytes; true once the last entry is in.
  bool append_entries(std::string& out, std::size_t until, void (*append)(std::string&, EntryText const&)) {
    for (; index_ < listing_.count() && out.size() < until; ++index_) {
      text_.fill(base_, entry(index_), facts_[index_]);
      append(out, text_);
    }
    if (index_ < listing_.count()) return false;
    index_ = 0;
    return true;
  }

  // Every entry is counted before anything is sent, from the lengths its texts will have: a
  // scan of its name, no text made. So no request ever holds more than a piece of the page.
  // Notes each entry's facts on the way.
  std::uint64_t measure() {
    ByteCount count;
    count += texts_.before;
    count += texts_.between;
    count += texts_.after;
    EntryLengths lengths;
    for (std::size_t i = 0; i < listing_.count(); ++i) {
      facts_[i] = lengths.fill(base_, entry(i));
      append_row(count, lengths);
      append_card(count, lengths);
    }
    return count.bytes;
  }

  Listing listing_;
  LinkBase base_;
  PageTexts texts_;
  std::vector<EntryFacts> facts_;  // by entry, folders first
  std::uint64_t length_ = 0;
  Part part_ = Part::before;
  std::size_t index_ = 0;
  EntryText text_;  // reused for every entry, so its buffers stop growing after the first few
};

}  // namespace

// Cost for a folder of n entries: the folder is read once (see load_listing) and kept while the
// page is sent, with one byte per entry of what counting it found; each entry's name is scanned
// once to count its row and card, and encoded once for each as it is sent (HTML-escaped only
// when it needs it). The memory for the page itself is one piece, whatever n is.
Reply render_listing_page(ServerState const& state, platform::File const& folder, std::string_view rel,
                          std::string_view raw_query, std::string_view lang) {
  auto listing = load_listing(folder);
  if (!listing && is_out_of_resources(listing.error())) return failure_reply(FailureKind::out_of_resources);
  if (!listing) return visitor_failure(FailureKind::not_found, lang, "folderUnavailable");
  Page p{.out = {}, .rel = rel, .lang = lang, .suffix = lang_link_suffix(raw_query)};
  std::string const title = rel.empty() ? root_title(state.root) : std::string(rel);
  PageTexts texts = page_texts(p, state, *listing, title);
  Reply reply;
  reply.status = 200;
  reply.add_header("content-type", "text/html; charset=utf-8");
  reply.add_header("cache-control", "no-store");
  reply.pieces = std::make_unique<ListingPageBody>(std::move(*listing), LinkBase(rel, std::move(p.suffix)), std::move(texts));
  return reply;
}

}  // namespace vt::server
