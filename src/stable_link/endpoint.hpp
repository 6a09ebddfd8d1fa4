#pragma once
// Which link service the client talks to: the caller's endpoint, else VANTOREL_LINK_ENDPOINT, else
// the built-in default.
#include <optional>
#include <string>
#include <string_view>

namespace vt::stable_link {

inline constexpr char const* kEndpointVariable = "VANTOREL_LINK_ENDPOINT";

// `given` counts when it holds anything but Unicode white space and is then used untrimmed;
// otherwise `variable` (the environment value, when set to valid UTF-8) is used whatever it holds,
// the empty text included; otherwise the default. Every trailing "/" is then removed.
std::string choose_link_endpoint(std::optional<std::string_view> given, std::optional<std::string_view> variable);

// The environment variable's value when it is set to valid UTF-8 text; none otherwise.
std::optional<std::string> link_endpoint_variable();

}  // namespace vt::stable_link
