/*
 * Checks the text helpers the page filler uses to put visitor-supplied names and values into HTML,
 * URLs, JSON and scripts, and to choose a file's icon. Each escaper is tested against exact
 * expected output, and the size helpers must equal the length of that output. lang_link_suffix
 * pulls the first lang value from a raw query and re-encodes it for links.
 */
#include "server/files/text_escape.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <utility>

namespace vt::server {
namespace {

using Case = std::pair<std::string_view, std::string_view>;  // input, expected

// Only &, <, >, " and ' change. Every other byte, including multibyte UTF-8, passes through, and
// html_escaped_size must match the escaped length.
TEST(HtmlEscape, ReplacesTheFiveMarkupCharactersOnly) {
  constexpr std::array cases = {
      Case{"", ""},
      Case{R"(<a href="x">Tom & Jerry's</a>)", "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
      Case{"&amp;", "&amp;amp;"},  // escaping twice is visible, so callers escape once
      Case{"😀 é\n/\\`", "😀 é\n/\\`"},
  };
  for (auto const& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(html_escape(in), want);
    EXPECT_EQ(html_escaped_size(in), want.size());
  }
}

// Everything but letters, digits and "-._~" becomes %XX per byte with upper-case hex. This
// includes '%' itself, so "%2F" turns into "%252F".
TEST(PercentEncodeComponent, KeepsOnlyUnreservedBytes) {
  constexpr std::array cases = {
      Case{"AZaz09-._~", "AZaz09-._~"},
      Case{"x y", "x%20y"},
      Case{"docs/2024", "docs%2F2024"},
      Case{"a+b%2F?#&=", "a%2Bb%252F%3F%23%26%3D"},
      Case{"é😀", "%C3%A9%F0%9F%98%80"},
      Case{std::string_view("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
  };
  for (auto const& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_encode_component(in), want);
    EXPECT_EQ(percent_encoded_size(in), want.size());
  }
}

// The value is decoded and then re-encoded. "x%20y" survives as %20, while a literal '+' is not
// taken as a space and comes back as %2B. A missing member, or one with no '=', gives an empty
// suffix.
TEST(LangLinkSuffix, CarriesTheValueTheVisitorSentReEncoded) {
  constexpr std::array cases = {
      Case{"", ""},
      Case{"lang=de", "?lang=de"},
      Case{"a=1&lang=pt_br", "?lang=pt_br"},  // not normalised
      Case{"lang=x%20y", "?lang=x%20y"},
      Case{"lang=a+b", "?lang=a%2Bb"},
      Case{"lang=xx&lang=de", "?lang=xx"},  // the first member only
      Case{"lang", ""},
      Case{"lang=", "?lang="},
      Case{"Lang=de", ""},
  };
  for (auto const& [query, want] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(lang_link_suffix(query), want);
  }
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlCharacters) {
  constexpr std::array cases = {
      Case{"plain é 😀", "plain é 😀"},
      Case{"tab\tlf\ncr\r", R"(tab\tlf\ncr\r)"},
      Case{R"(say "hi" \o/)", R"(say \"hi\" \\o/)"},
      Case{std::string_view("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      Case{"</script>", "</script>"},  // JSON replies keep "<"; pages use script_string_escape
  };
  for (auto const& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(json_escape(in), want);
  }
}

TEST(ScriptStringEscape, NoValueCanEndTheScriptElement) {
  constexpr std::array cases = {
      Case{"</script><script>alert(1)</script>", R"(\u003c/script>\u003cscript>alert(1)\u003c/script>)"},
      Case{"<!-- x", R"(\u003c!-- x)"},
      Case{"a\"b\nc", R"(a\"b\nc)"},
  };
  for (auto const& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(script_string_escape(in), want);
  }
}

// Only the text after the last dot counts, lower-cased including non-ASCII letters, and it must
// match exactly. No dot, a trailing dot or an unknown extension gives the plain document icon.
TEST(FileIcon, ByTheLowerCasedLastExtension) {
  constexpr std::array cases = {
      Case{"photo.JPG", "🖼️"},   Case{"photo.HEIC", "🖼️"}, Case{"clip.webm", "🎬"},
      Case{"song.Flac", "🎵"},   Case{"archive.tar.gz", "🗜️"}, Case{"a.7z", "🗜️"},
      Case{"book.pdf", "📕"},    Case{"letter.docx", "📘"},  Case{"sheet.CSV", "📗"},
      Case{"talk.key", "📙"},    Case{"main.rs", "🧩"},      Case{"index.HTML", "🧩"},
      Case{"app.swift", "🧩"},   Case{"notes.md", "📄"},     Case{"readme.txt", "📄"},
      Case{"Makefile", "📄"},    Case{"trailing.", "📄"},    Case{"x.\u212Aey", "📙"},  // Kelvin sign lower-cases to k
      Case{"pdf", "📄"},        Case{"a.SWIFT", "🧩"},     Case{"a.swifts", "📄"},   Case{"a.pn", "📄"},
      Case{"a.jpegjpeg", "📄"},
  };
  for (auto const& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file_icon(name), want);
  }
}

}  // namespace
}  // namespace vt::server
