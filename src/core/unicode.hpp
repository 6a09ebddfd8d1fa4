#pragma once
// Unicode rules over ICU: White_Space trimming, root-locale lower-casing and lossy UTF-8 reading.
// Never use std::isspace / std::tolower where these rules apply.
#include <string>
#include <string_view>

namespace vt {

// Removes Unicode White_Space characters from both ends of UTF-8 text. Invalid bytes are not space.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing with the root locale (e.g. "ẞ" → "ß", "İ" → "i̇").
std::string to_lower_unicode(std::string_view utf8);

// Reads bytes as UTF-8, replacing each maximal invalid sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// ASCII-only helpers for protocol tokens (header values, extensions).
std::string ascii_lower(std::string_view text);

}  // namespace vt
