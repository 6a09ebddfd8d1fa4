#include "platform/tcp_progress.hpp"

#include <linux/tcp.h>  // glibc's own tcp_info lacks the newer fields
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vt::platform {

std::optional<std::uint64_t> tcp_bytes_acked(int fd) noexcept {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // Kernels before 4.1 fill a shorter record without this field.
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
  return info.tcpi_bytes_acked;
}

}  // namespace vt::platform
