#pragma once
// The failure of a link-service call: one of five cases, each shown to the owner by its text.
#include <boost/system/result.hpp>

#include <cstdint>
#include <string>

namespace vt::stable_link {

struct StableLinkError {
  enum class Kind { InvalidTarget, HttpStatus, BadResponse, Rejected, Unreachable };
  Kind kind = Kind::BadResponse;
  std::uint16_t status = 0;  // HttpStatus: the reply's status code
  std::string detail;        // Rejected: the service's text; Unreachable: the HTTP client's text
};

StableLinkError invalid_target_error();
StableLinkError http_status_error(std::uint16_t status);
StableLinkError bad_response_error();
StableLinkError rejected_error(std::string service_text);
StableLinkError unreachable_error(std::string client_text);

// The error's display form, shown in the start answer's notice and in self-test details.
std::string stable_link_error_text(StableLinkError const& error);

// Only Result::value() on a failure reaches this; callers test has_value() instead.
[[noreturn]] void throw_exception_from_error(StableLinkError const& error, boost::source_location const&);

template <class T>
using LinkResult = boost::system::result<T, StableLinkError>;

}  // namespace vt::stable_link
