#pragma once
// Process resource limits the program adjusts at start.
#include "core/result.hpp"

#include <cstdint>

namespace vt::platform {

// Raises the soft limit on open descriptors to the hard limit, so that many visitors (each a
// socket and often an open file) do not run the server out of descriptors at the default 1024.
// Returns the soft limit now in force.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace vt::platform
