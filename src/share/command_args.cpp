/*
 * Builds the refusal texts for command arguments and pulls typed values out of a JSON argument
 * object. Required lookups all go through argument, and type mismatches through wrong_type, which
 * names the value found with json_found_text. The optional reader treats a missing key, a null
 * value and non-object arguments as absent.
 */
#include "share/command_args.hpp"

namespace vt::share {

namespace {

using Json = nlohmann::ordered_json;

// Key "path" holding 5 for command "open" gives "invalid args `path` for command `open`: invalid
// type: integer `5`, expected a string".
Failure wrong_type(std::string_view key, std::string_view command, Json const& found, std::string_view expected) {
  return fail(invalid_args_text(key, command,
                                "invalid type: " + json_found_text(found) + ", expected " + std::string(expected)));
}

}  // namespace

// An indent of -1 writes no line breaks; the replace handler puts U+FFFD in place of invalid UTF-8
// instead of throwing.
std::string json_string(std::string_view text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Strings keep their JSON quotes, so "x" is named string "x"; arrays read "sequence" and any other
// type falls to "map".
std::string json_found_text(Json const& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Arguments that are no object, such as an array or null, get the same missing-key refusal as an
// object without the key.
Result<Json const*> argument(Json const& args, std::string_view command, std::string_view key) {
  if (args.is_object())
    if (auto it = args.find(key); it != args.end()) return &*it;
  return fail(invalid_args_text(key, command,
                                "command " + std::string(command) + " missing required key " + std::string(key)));
}

Result<std::string> text_argument(Json const& args, std::string_view command, std::string_view key) {
  auto value = argument(args, command, key);
  if (!value) return value.error();
  if (!(*value)->is_string()) return wrong_type(key, command, **value, "a string");
  return (*value)->get<std::string>();
}

Result<bool> bool_argument(Json const& args, std::string_view command, std::string_view key) {
  auto value = argument(args, command, key);
  if (!value) return value.error();
  if (!(*value)->is_boolean()) return wrong_type(key, command, **value, "a boolean");
  return (*value)->get<bool>();
}

Result<std::optional<std::string>> optional_text_argument(Json const& args, std::string_view command,
                                                          std::string_view key) {
  if (!args.is_object()) return std::optional<std::string>();
  auto it = args.find(key);
  // An explicit null counts as absent, but any other non-string value still fails.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(key, command, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace vt::share
