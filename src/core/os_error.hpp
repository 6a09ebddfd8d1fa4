#pragma once
// Operating-system error texts in the one form the program shows: "{message} (os error {code})".
#include <string>
#include <system_error>

namespace vt {

std::string os_error_text(int code);
std::string os_error_text(std::error_code const& ec);

}  // namespace vt
