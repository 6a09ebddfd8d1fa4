#pragma once
// The current process's id, as the system numbers it.
#include <cstdint>

namespace vt::platform {

std::uint64_t current_process_id() noexcept;

}  // namespace vt::platform
