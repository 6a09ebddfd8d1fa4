#pragma once
// The operating system as the About dialog and the window's app info name it: the distribution's
// PRETTY_NAME from /etc/os-release and the kernel release, e.g. "Debian GNU/Linux 12 (bookworm)
// (6.1.0-18-amd64)"; "Linux" when the file names no distribution.
//
// Thread-safety: callable from any thread.
#include <string>
#include <string_view>

namespace vt::platform {

// The description from the text of an os-release file and a kernel release (empty: left out).
std::string os_description_from(std::string_view os_release, std::string_view kernel_release);

// The running system's description; never fails.
std::string os_description();

}  // namespace vt::platform
