#pragma once
// What a connected TCP socket's peer has taken so far, for time-outs that measure progress.
#include <cstdint>
#include <optional>

namespace vt::platform {

// Bytes the peer has acknowledged on the socket `fd` since the connection began; none when the
// system cannot tell. Cheap and non-blocking.
std::optional<std::uint64_t> tcp_bytes_acked(int fd) noexcept;

}  // namespace vt::platform
