#include "platform/tcp_progress.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace vt::platform {

std::optional<std::uint64_t> tcp_unacknowledged(int fd) noexcept {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::uint64_t>(queued);
}

}  // namespace vt::platform
