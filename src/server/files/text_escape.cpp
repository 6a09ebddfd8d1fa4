/*
 * Escapes text for HTML, URL components, JSON and inline script strings, and picks a listing icon
 * from a file name's extension. The byte classes and the icon lookup are all built at compile
 * time. Each escape has an append form that writes into a caller's buffer, a size form that counts
 * the result without building it, and a returning form that wraps the append form. The icon lookup
 * turns an extension into a number with short_text_code, finds its one candidate slot by
 * multiplying, and then checks that slot's row.
 */
#include "server/files/text_escape.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"
#include "server/connection/query.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace vt::server {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Byte classes as tables: the listing escapes every name several times per page.
template <class Pred>
constexpr std::array<bool, 256> byte_table(Pred pred) {
  std::array<bool, 256> t{};
  // Each of the 256 byte values gets its own entry, so a lookup indexed by an unsigned char never
  // reads outside the table.
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = pred(c);
  return t;
}
constexpr auto kUnreserved = byte_table([](int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
});
constexpr auto kHtmlSpecial = byte_table([](int c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>'; });

// Gives the empty view for any byte outside the five specials; callers only ask for bytes that
// kHtmlSpecial marks.
std::string_view html_replacement(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return {};
  }
}

using IconRow = std::pair<std::string_view, std::string_view>;  // extension, icon
constexpr std::array<IconRow, 37> kIcons = {{
    {"png", "🖼️"}, {"jpg", "🖼️"}, {"jpeg", "🖼️"}, {"gif", "🖼️"}, {"webp", "🖼️"}, {"heic", "🖼️"},
    {"mp4", "🎬"}, {"mov", "🎬"}, {"mkv", "🎬"}, {"avi", "🎬"}, {"webm", "🎬"},
    {"mp3", "🎵"}, {"wav", "🎵"}, {"m4a", "🎵"}, {"flac", "🎵"},
    {"zip", "🗜️"}, {"rar", "🗜️"}, {"tar", "🗜️"}, {"7z", "🗜️"}, {"gz", "🗜️"},
    {"pdf", "📕"}, {"doc", "📘"}, {"docx", "📘"}, {"xls", "📗"}, {"xlsx", "📗"}, {"csv", "📗"},
    {"ppt", "📙"}, {"pptx", "📙"}, {"key", "📙"},
    {"rs", "🧩"}, {"js", "🧩"}, {"ts", "🧩"}, {"py", "🧩"}, {"css", "🧩"}, {"html", "🧩"}, {"json", "🧩"},
    {"swift", "🧩"},
}};
constexpr std::string_view kDefaultIcon = "📄";

struct IconCode {
  std::uint64_t ext = 0;
  std::string_view icon;
};
constexpr auto kIconCodes = [] {
  std::array<IconCode, kIcons.size()> codes{};
  // Each extension is turned into its code once, at compile time, so a lookup compares one integer
  // rather than text.
  for (std::size_t i = 0; i < kIcons.size(); ++i) codes[i] = {*short_text_code(kIcons[i].first), kIcons[i].second};
  return codes;
}();

// The listing asks for every file several times per page: one multiply finds the only table row
// an extension can match, instead of a compare with each row.
constexpr unsigned kIconSlotBits = 8;
constexpr std::size_t icon_slot(std::uint64_t code, std::uint64_t multiplier) {
  // Keeps the top kIconSlotBits bits of the product, which gives a slot from 0 to 255.
  return static_cast<std::size_t>((code * multiplier) >> (64 - kIconSlotBits));
}
constexpr bool icon_slots_distinct(std::uint64_t multiplier) {
  std::array<bool, std::size_t{1} << kIconSlotBits> taken{};
  for (auto const& row : kIconCodes) {
    // A collision between any two of the 37 rows rejects this multiplier, so every row ends up in
    // a slot of its own.
    if (taken[icon_slot(row.ext, multiplier)]) return false;
    taken[icon_slot(row.ext, multiplier)] = true;
  }
  return true;
}
constexpr std::uint64_t kIconMultiplier = [] {
  // Odd numbers from a fixed sequence are tried until no two rows share a slot.
  std::uint64_t m = 0x9E3779B97F4A7C15ull;
  while (!icon_slots_distinct(m)) m = (m * 6364136223846793005ull + 1442695040888963407ull) | 1;
  return m;
}();
constexpr auto kIconSlots = [] {
  // A uint8_t is wide enough, because the highest value stored is the row count, 37.
  std::array<std::uint8_t, std::size_t{1} << kIconSlotBits> slots{};  // row + 1, or 0 for none
  for (std::size_t i = 0; i < kIconCodes.size(); ++i)
    slots[icon_slot(kIconCodes[i].ext, kIconMultiplier)] = static_cast<std::uint8_t>(i + 1);
  return slots;
}();

std::string_view icon_for(std::string_view lower_ext, bool ascii_fold = false) {
  auto const code = short_text_code(lower_ext, ascii_fold);
  if (!code) return kDefaultIcon;
  std::uint8_t const row = kIconSlots[icon_slot(*code, kIconMultiplier)];
  // Any unknown extension also lands in some slot, so the stored code is compared; a slot holding
  // another row's code gives the default icon.
  return row != 0 && kIconCodes[row - 1].ext == *code ? kIconCodes[row - 1].icon : kDefaultIcon;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kHtmlSpecial[static_cast<unsigned char>(text[i])]) continue;
    // Copies the untouched run since the last special byte in one append, so "a<b" is built from
    // "a", "&lt;" and "b".
    out.append(text.substr(start, i - start));
    out.append(html_replacement(text[i]));
    start = i + 1;
  }
  out.append(text.substr(start));
}

std::size_t html_escaped_size(std::string_view text) {
  std::size_t size = text.size();
  for (char c : text)
    if (kHtmlSpecial[static_cast<unsigned char>(c)]) size += html_replacement(c).size() - 1;
  return size;
}

std::string html_escape(std::string_view text) {
  std::string out;
  // Sixteen bytes of slack allow a few replacements before the string has to grow.
  out.reserve(text.size() + 16);
  append_html_escaped(out, text);
  return out;
}

// Written through a pointer into room for the longest result, then trimmed: the listing encodes
// every name twice per page, and an append per run of bytes cost more than the bytes.
void append_percent_encoded(std::string& out, std::string_view text) {
  std::size_t const at = out.size();
  // Three bytes for each input byte covers the case where every byte is encoded, so the buffer
  // never grows inside the loop and `to` stays valid; "a b" takes 9 bytes, writes "a%20b" and is
  // cut back to 5.
  out.resize(at + 3 * text.size());
  char* to = out.data() + at;
  for (char ch : text) {
    auto const c = static_cast<unsigned char>(ch);
    if (kUnreserved[c]) {
      *to++ = ch;
      continue;
    }
    to[0] = '%';
    to[1] = kHex[c >> 4];
    to[2] = kHex[c & 15];
    to += 3;
  }
  // Trims to what was written; empty text changes nothing.
  out.resize(static_cast<std::size_t>(to - out.data()));
}

std::size_t percent_encoded_size(std::string_view text) {
  std::size_t size = text.size();
  for (char c : text)
    if (!kUnreserved[static_cast<unsigned char>(c)]) size += 2;
  return size;
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  append_percent_encoded(out, text);
  return out;
}

std::string lang_link_suffix(std::string_view raw_query) {
  // The value query_param gives is encoded again, so only unreserved bytes and %XX sequences reach
  // the link.
  std::optional<std::string> lang = query_param(raw_query, "lang");
  if (!lang) return {};
  std::string out = "?lang=";
  append_percent_encoded(out, *lang);
  return out;
}

void append_json_escaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto const c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20) {
      char const enc[6] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 15]};
      out.append(enc, 6);
    } else {
      out.push_back(ch);
    }
  }
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_json_escaped(out, text);
  return out;
}

std::string script_string_escape(std::string_view text) {
  std::string escaped = json_escape(text);
  std::string out;
  out.reserve(escaped.size());
  for (char ch : escaped) {
    if (ch == '<')
      out += "\\u003c";
    else
      out.push_back(ch);
  }
  return out;
}

std::string_view file_icon(std::string_view name) {
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultIcon;
  // The text after the last dot counts as the extension, so "a.tar.gz" gets the icon for gz.
  std::string_view const ext = name.substr(dot + 1);
  if (!is_ascii(ext)) return icon_for(to_lower_unicode(ext));  // rare; e.g. the Kelvin sign lower-cases to "k"
  // ASCII extensions are passed as written, with ascii_fold set, so no lowered copy is made.
  return icon_for(ext, true);
}

}  // namespace vt::server
