#pragma once
// A strict JSON reader for the files and replies we parse (prefs.json, link-service answers).
// Beyond RFC 8259 it refuses what a lenient reader silently accepts and a second reader might
// read differently: a UTF-8 byte-order mark, a raw NUL byte anywhere, a key repeated within one object (at any depth) and
// anything but white space after the value. Object keys keep their order.
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vt {

Result<nlohmann::ordered_json> parse_json_strict(std::string_view text);

}  // namespace vt
