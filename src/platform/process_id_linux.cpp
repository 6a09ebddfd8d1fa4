/*
 * Reads the id with getpid and widens it to 64 bits.
 */
#include "platform/process_id.hpp"

#include <unistd.h>

namespace vt::platform {

std::uint64_t current_process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vt::platform
