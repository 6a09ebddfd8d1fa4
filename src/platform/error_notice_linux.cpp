#include "platform/error_notice.hpp"

#include "platform/program_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vt::platform {

namespace {

constexpr char kNoticeProgram[] = "vantorel-crash-notice";

bool has_graphical_session() {
  auto const set = [](char const* name) {
    char const* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The copy installed beside the running program, else the name for a PATH search.
std::string notice_program() {
  if (auto const exe = executable_path()) {
    auto const beside = exe->parent_path() / kNoticeProgram;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return kNoticeProgram;
}

}  // namespace

void show_error_notice(std::string const& title, std::string const& text) noexcept {
  if (!has_graphical_session()) return;
  try {
    std::string const program = notice_program();
    // An argv vector, no shell; the dialog program shows both texts literally.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(title.c_str()),
                            const_cast<char*>(text.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } catch (...) {
    // Out of memory on the crash path: there is no notice to show.
  }
}

}  // namespace vt::platform
