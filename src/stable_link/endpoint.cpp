/*
 * Picks the link service endpoint from the caller's value, the environment value or the default,
 * then strips trailing slashes, e.g. "x//" becomes "x".
 */
#include "stable_link/endpoint.hpp"

#include "core/unicode.hpp"
#include "core/version.hpp"

#include <cstdlib>

namespace vt::stable_link {

std::string choose_link_endpoint(std::optional<std::string_view> given, std::optional<std::string_view> variable) {
  std::string endpoint;
  if (given && !trim_white_space(*given).empty())
    endpoint = *given;
  else if (variable)
    endpoint = *variable;
  else
    endpoint = kDefaultLinkEndpoint;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

std::optional<std::string> link_endpoint_variable() {
  char const* value = std::getenv(kEndpointVariable);
  // An unset variable and one holding invalid UTF-8 both count as absent.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace vt::stable_link
