#pragma once
// Reading one command's arguments out of the JSON object the window sends, with the refusal texts
// the window's bridge uses ("invalid args `{key}` for command `{command}`: {reason}"). Shared by the
// share commands and the shell's own commands so both refuse a call in the same words.
//
// Thread-safety: pure functions; callable from any thread.
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vt::share {

// `text` as a compact JSON string (invalid UTF-8 replaced).
std::string json_string(std::string_view text);

// "Command {} not found" and "invalid args `{}` for command `{}`: {}" as plain text.
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// How a JSON value of the wrong type is named in a refusal: "integer `5`", "string \"x\"", "map", …
std::string json_found_text(nlohmann::ordered_json const& value);

// The value under `key`; fails with the refusal for a missing key (or arguments that are no object).
Result<nlohmann::ordered_json const*> argument(nlohmann::ordered_json const& args, std::string_view command,
                                               std::string_view key);

// A JSON string / a JSON boolean under `key`; any other value or a missing key fails with the refusal.
Result<std::string> text_argument(nlohmann::ordered_json const& args, std::string_view command, std::string_view key);
Result<bool> bool_argument(nlohmann::ordered_json const& args, std::string_view command, std::string_view key);

// A JSON string, or none when the key is missing or holds null.
Result<std::optional<std::string>> optional_text_argument(nlohmann::ordered_json const& args,
                                                          std::string_view command, std::string_view key);

}  // namespace vt::share
