#pragma once
// The pure half of the page bridge: reading one call that the page script posted, checking it
// against the window's grant, and writing the answer the script turns back into a settled promise.
//
// A call travels as one text of three lines: the per-process secret, the call's name as a JSON
// string, and its arguments as JSON. The secret is known only to the script we inject into our own
// top frame, so a frame or page that merely sees the message channel gets no answers. Everything
// here is a plain function of its inputs; safe from any thread.
#include "core/result.hpp"
#include "desktop/builder.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vt::desktop {

// A page can hold a lot of memory in one call; the bridge reads at most this much per call and
// refuses deeper nesting than this before any parser sees it.
inline constexpr std::size_t kMaxCallBytes = 1 << 20;
inline constexpr int kMaxJsonDepth = 64;

struct PageCall {
  std::string name;
  nlohmann::ordered_json args;  // always an object
};

enum class CallRefusal { foreign, malformed };

struct CallError {
  CallRefusal kind = CallRefusal::malformed;
  std::string text;  // for `malformed`: what the page is told
};

// Reads a posted call. `foreign` when the secret is missing or wrong (the caller answers nothing
// useful); `malformed` with a clear text for bad names, oversized, too deep or invalid JSON, and
// arguments that are not an object.
boost::system::result<PageCall, CallError> read_page_call(std::string_view message, std::string_view secret);

// True when `text` nests arrays and objects deeper than `max_depth` (brackets inside strings are
// not counted). Runs in one pass without recursion.
bool json_nests_deeper_than(std::string_view text, int max_depth);

// A name of the form "facility:call" belongs to the framework and needs a grant entry; any other
// name is a program command.
bool is_facility_call(std::string_view name);
bool granted(Grant const& grant, std::string_view name);

// What the script receives: "1" then the success value, or "0" then the error value.
std::string answer_text(bool ok, std::string_view json);

// The error values the bridge itself answers, as compact JSON strings.
std::string not_found_error(std::string_view name);
std::string not_allowed_error(std::string_view name);
std::string json_string(std::string_view text);

}  // namespace vt::desktop
