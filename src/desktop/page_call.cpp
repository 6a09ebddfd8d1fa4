/*
 * Turns one posted three-line call into a name and an object of arguments, refusing a wrong secret
 * as foreign before anything else and every other defect as malformed, with a text for the page.
 * It also holds the small helpers the bridge and the app use to check grants and to build answer
 * texts and JSON error strings. Every function here depends only on its arguments and keeps no
 * state.
 */
#include "desktop/page_call.hpp"

#include "core/json_strict.hpp"

#include <openssl/crypto.h>

namespace vt::desktop {

namespace {

using Refused = boost::system::result<PageCall, CallError>;

CallError malformed(std::string text) { return CallError{CallRefusal::malformed, std::move(text)}; }

// CRYPTO_memcmp takes the same time however many leading characters match. An empty configured
// secret never matches, so no call is accepted without one.
bool secret_matches(std::string_view given, std::string_view secret) {
  return !secret.empty() && given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// Splits off the text before the next line feed; none when there is no line feed.
bool take_line(std::string_view& rest, std::string_view& line) {
  // Example: rest "ab\ncd" gives line "ab" and leaves rest "cd"; a text with no line feed leaves
  // both views untouched.
  auto const nl = rest.find('\n');
  if (nl == std::string_view::npos) return false;
  line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return true;
}

Result<nlohmann::ordered_json> parse_bounded(std::string_view text) {
  // The depth scan runs first, so a deeply nested text is refused before the parser sees it.
  if (json_nests_deeper_than(text, kMaxJsonDepth))
    return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  return parse_json_strict(text);
}

}  // namespace

Refused read_page_call(std::string_view message, std::string_view secret) {
  std::string_view rest = message, given, name_json;
  // The secret is checked before the size limit, so a caller without it is told nothing, not even
  // that its call was too large.
  if (!take_line(rest, given) || !secret_matches(given, secret)) return CallError{CallRefusal::foreign, {}};
  if (message.size() > kMaxCallBytes)
    return malformed("call larger than " + std::to_string(kMaxCallBytes) + " bytes");
  // The name line must end in a line feed; everything after it, further line feeds included, is
  // the arguments text.
  if (!take_line(rest, name_json)) return malformed("call without arguments");
  auto name = parse_json_strict(name_json);
  if (!name || !name->is_string()) return malformed("command name is not a JSON string");
  auto args = parse_bounded(rest);
  if (!args) return malformed("invalid JSON arguments: " + args.error().text);
  if (!args->is_object()) return malformed("arguments are not a JSON object");
  return PageCall{name->get<std::string>(), std::move(*args)};
}

// Counts opening brackets outside strings. Inside a string, a backslash skips the next character,
// so an escaped quote does not end the string. Example with max_depth 2: "[[[1]]]" reaches depth 3
// at the third bracket and returns true, while "[\"[[[\"]" stays at depth 1.
bool json_nests_deeper_than(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char const c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Example: "opener:open_url" is a facility call, "save" is not.
bool is_facility_call(std::string_view name) { return name.find(':') != std::string_view::npos; }

bool granted(Grant const& grant, std::string_view name) { return grant.find(name) != grant.end(); }

// Example: ok with json "42" gives "142"; a refusal with "\"x\"" gives "0\"x\"".
std::string answer_text(bool ok, std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  out += ok ? '1' : '0';
  out += json;
  return out;
}

std::string json_string(std::string_view text) {
  // Dumps compactly with ASCII escaping off; invalid UTF-8 in the text is replaced instead of
  // throwing.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string not_found_error(std::string_view name) { return json_string("Command " + std::string(name) + " not found"); }

std::string not_allowed_error(std::string_view name) {
  return json_string(std::string(name) + " not allowed");
}

}  // namespace vt::desktop
