/*
 * UTF-8 helpers over ICU: every walk decodes with next_code_point, which moves its index past what
 * it read, so an invalid sequence is stepped over as one unit. Trimming uses the White_Space
 * property, lower-casing reaches ICU only for non-ASCII text, and lossy_utf8 copies valid text
 * whole.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace vt {

namespace {

// Decodes one code point at i; returns a negative value for an invalid sequence and advances i
// past the maximal invalid subpart, as ICU's U8_NEXT does.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<uint8_t const*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  if (text.size() > INT32_MAX) return text;
  int32_t i = 0;
  auto const n = static_cast<int32_t>(text.size());
  // start stays n until the first non-space code point is met; end is the byte after the last one,
  // so "  ab " with n = 5 gives start 2 and end 4, answering "ab".
  int32_t start = n;
  int32_t end = 0;
  while (i < n) {
    int32_t const at = i;
    UChar32 const c = next_code_point(text, i);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (start == n) start = at;
      end = i;
    }
  }
  // Empty or all-space text gives an empty view at the start of text.
  if (start == n) return text.substr(0, 0);
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string to_lower_unicode(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char ch : utf8) ascii = ascii && ch < 0x80;
  // Root-locale lower-casing of ASCII maps only A-Z, so the plain loop gives the same result.
  if (ascii) return ascii_lower(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  int32_t i = 0;
  auto const n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    int32_t const at = i;
    UChar32 const c = next_code_point(bytes, i);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.data() + at, static_cast<size_t>(i - at));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // Lengths past INT32_MAX cannot be indexed by ICU's int32_t offsets, so they count as invalid.
  if (bytes.size() > INT32_MAX) return false;
  int32_t i = 0;
  auto const n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    auto const b = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (next_code_point(bytes, i) < 0) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vt
