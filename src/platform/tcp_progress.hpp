#pragma once
// What a connected TCP socket's peer has not yet taken, for time-outs that measure progress.
#include <cstdint>
#include <optional>

namespace vt::platform {

// Bytes written to the socket `fd` that its peer has not acknowledged yet, those still waiting to
// be sent included; none when the system cannot tell. Cheap and non-blocking.
std::optional<std::uint64_t> tcp_unacknowledged(int fd) noexcept;

}  // namespace vt::platform
