#pragma once
// What a connected TCP socket's peer has taken or ended, for time-outs that measure progress and
// for noticing a client that left.
#include <cstdint>
#include <optional>

namespace vt::platform {

// Bytes written to the socket `fd` that its peer has not acknowledged yet, those still waiting to
// be sent included; none when the system cannot tell. Cheap and non-blocking.
std::optional<std::uint64_t> tcp_unacknowledged(int fd) noexcept;

// True once the peer of the socket `fd` ended its side (or the connection is gone), also while
// bytes it sent before are still unread. False when the system cannot tell. Cheap and non-blocking.
bool tcp_peer_ended(int fd) noexcept;

}  // namespace vt::platform
