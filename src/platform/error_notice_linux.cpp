#include "platform/error_notice.hpp"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vt::platform {

namespace {

bool has_graphical_session() {
  auto const set = [](char const* name) {
    char const* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

void show_error_notice(std::string const& title, std::string const& text) noexcept {
  if (!has_graphical_session()) return;
  try {
    std::string const title_arg = "--title=" + title;
    std::string const text_arg = "--text=" + text;
    // An argv vector, no shell; --no-markup keeps "<" and "&" in a path from being read as markup.
    std::vector<char*> argv{const_cast<char*>("zenity"), const_cast<char*>("--error"),
                            const_cast<char*>("--no-markup"), const_cast<char*>(title_arg.c_str()),
                            const_cast<char*>(text_arg.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } catch (...) {
    // Out of memory on the crash path: there is no notice to show.
  }
}

}  // namespace vt::platform
