#include "platform/file_send.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/sendfile.h>

namespace vt::platform {

namespace {

// sendfile has no MSG_NOSIGNAL: a peer that left would raise SIGPIPE, whose default action ends
// the process. The signal is held on this thread for the call, and one the call raised is taken
// back before it is released. One that was held already is left alone: it is someone else's.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeHeld(SigpipeHeld const&) = delete;
  SigpipeHeld& operator=(SigpipeHeld const&) = delete;

  void take_back_raised() {
    if (sigismember(&old_, SIGPIPE)) return;
    timespec const now{};
    while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

}  // namespace

FsResult<std::size_t> send_file_part(int socket_fd, File const& file, std::uint64_t offset, std::size_t count) {
  SigpipeHeld held;
  for (;;) {
    auto at = static_cast<off_t>(offset);
    ssize_t const n = ::sendfile(socket_fd, file.native(), &at, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    int const error = errno;
    if (error == EINTR) continue;
    if (error == EPIPE) held.take_back_raised();
    return std::error_code(error, std::system_category());
  }
}

}  // namespace vt::platform
