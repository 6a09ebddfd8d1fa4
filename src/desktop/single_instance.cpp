/*
 * Keeps one running instance per user and identifier. acquire_single_instance works out a lock
 * path and a socket path in a runtime folder, then loops: a non-blocking exclusive flock on the
 * lock file decides who runs. The winner replaces any old socket with a fresh listening one and
 * hands both descriptors to make_guard_listener. A loser connects to the socket, sends its encoded
 * arguments and working folder and waits for the acknowledgement. When nobody listens yet, because
 * the holder is still binding or is ending, it knocks again every 50 ms until the handover
 * deadline.
 */
#include "desktop/single_instance.hpp"

#include "core/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "desktop/guard_listener.hpp"
#include "desktop/handover.hpp"
#include "desktop/single_instance_options.hpp"
#include "platform/private_temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vt::desktop {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct GuardPaths {
  fs::path lock;
  fs::path socket;
};

// $XDG_RUNTIME_DIR is the user's own 0700 folder; without it, a private folder in the temp folder.
Result<fs::path> runtime_dir(std::string const& identifier) {
  // XDG_RUNTIME_DIR is used only when it is absolute and names an existing folder. Otherwise the
  // private folder in the temp folder is named after the identifier and the uid, e.g. "app-1000",
  // so users who share the temp folder get folders of their own.
  char const* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (xdg != nullptr && xdg[0] == '/' && fs::is_directory(xdg, ec)) return fs::path(xdg);
  fs::path const tmp = fs::temp_directory_path(ec);
  if (ec) return fail(os_error_text(ec));
  return platform::claim_private_dir(tmp, identifier + "-" + std::to_string(::getuid()));
}

Result<GuardPaths> guard_paths(std::string const& identifier) {
  // The identifier becomes a file name inside the folder: a slash would point into another folder,
  // and a leading dot also covers "." and "..". The empty test comes first, so front() is never
  // called on an empty string.
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.front() == '.') {
    return fail("unusable application identifier `" + identifier + "`");
  }
  auto dir = runtime_dir(identifier);
  if (!dir) return dir.error();
  GuardPaths paths{*dir / (identifier + ".lock"), *dir / (identifier + ".sock")};
  // sun_path must hold the path and a terminating NUL, hence ">=". socket_address relies on this
  // check: it copies only the path bytes, and the zeroed address supplies the NUL.
  if (paths.socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return fail("the single-instance socket path is too long: " + paths.socket.string());
  }
  return paths;
}

sockaddr_un socket_address(fs::path const& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Reopened on each turn of the retry loop; only the flock on it matters. O_NOFOLLOW refuses a
// symbolic link at that path, and O_CREAT makes the file with mode 0600 on the first start.
Result<platform::UniqueFd> open_lock(fs::path const& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(os_error_text(errno));
  return fd;
}

// A fresh listening socket at `path`; whatever a crashed instance left there goes first, which
// is safe because we hold the lock.
Result<platform::UniqueFd> listen_at(fs::path const& path) {
  // bind fails on a path that already exists, so the old socket file is removed first; ENOENT just
  // means nothing was there.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(os_error_text(errno));
  sockaddr_un const addr = socket_address(path);
  if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) return fail(os_error_text(errno));
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 16) != 0) return fail(os_error_text(errno));
  return fd;
}

enum class Delivery { delivered, nobody_listening, failed };

// Loops over partial sends and retries after EINTR. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE. Any error or zero-byte send, including the send timeout set in deliver,
// answers false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t const n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until at least as many bytes as the acknowledgement have come. End of stream, an error or
// the receive timeout fails it, and the bytes must then equal the acknowledgement exactly, so
// extra bytes also fail.
bool read_ack(int fd) {
  std::string got;
  char buf[8];
  while (got.size() < kHandoverAck.size()) {
    ssize_t const n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got == kHandoverAck;
}

Delivery deliver(fs::path const& path, std::string const& frame, int timeout_ms) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Delivery::failed;
  // Splits the milliseconds, e.g. 5000 becomes {5 s, 0 µs} and 1500 becomes {1 s, 500000 µs}. The
  // timeout bounds each blocking send and receive on its own, not the whole exchange.
  timeval const tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un const addr = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) {
    // ECONNREFUSED (a socket file with no listener) and ENOENT (no socket yet) mean the holder may
    // still be starting or ending, so the caller retries; any other connect error is final.
    return errno == ECONNREFUSED || errno == ENOENT ? Delivery::nobody_listening : Delivery::failed;
  }
  return send_all(fd.get(), frame) && read_ack(fd.get()) ? Delivery::delivered : Delivery::failed;
}

}  // namespace

// Only the peer uid is set, to our own; both timeouts keep the struct's defaults.
GuardOptions default_guard_options() {
  GuardOptions options;
  options.peer_uid = ::getuid();
  return options;
}

Result<GuardOutcome> acquire_single_instance(std::string const& identifier, std::vector<std::string> const& args,
                                             std::string const& working_dir, SingleInstanceGuard::OnSecond on_second) {
  return acquire_single_instance(identifier, args, working_dir, std::move(on_second), default_guard_options());
}

Result<GuardOutcome> acquire_single_instance(std::string const& identifier, std::vector<std::string> const& args,
                                             std::string const& working_dir, SingleInstanceGuard::OnSecond on_second,
                                             GuardOptions const& options) {
  auto paths = guard_paths(identifier);
  if (!paths) return paths.error();
  // Encoded once, before the loop, so every knock sends the same frame.
  auto const frame = encode_handover(Handover{args, working_dir});
  if (!frame) return fail("the command line is too long to hand to the running instance");
  auto const deadline = Clock::now() + std::chrono::milliseconds(options.handover_timeout_ms);
  // The lock says who runs; its holder may still be binding its socket, or be ending: knock until
  // one of the two settles it.
  for (;;) {
    auto lock = open_lock(paths->lock);
    if (!lock) return lock.error();
    // Success means no other instance holds the lock, so we become the listener; the lock
    // descriptor moves into the listener along with the socket.
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_at(paths->socket);
      if (!listening) return fail("cannot listen for a second start: " + listening.error().text);
      return GuardOutcome{make_guard_listener(std::move(*lock), std::move(*listening), paths->socket,
                                              std::move(on_second), options)};
    }
    // EWOULDBLOCK means another instance holds the lock; any other flock error ends the attempt at
    // once.
    if (errno != EWOULDBLOCK) return fail(os_error_text(errno));
    switch (deliver(paths->socket, *frame, options.handover_timeout_ms)) {
      // A null guard tells the caller that the running instance took the arguments.
      case Delivery::delivered: return GuardOutcome{};
      case Delivery::failed: return fail("the running instance did not take the second start");
      case Delivery::nobody_listening: break;
    }
    // The deadline bounds only the retrying after "nobody listening". With the default 5000 ms,
    // that allows at most about a hundred 50 ms pauses.
    if (Clock::now() >= deadline) return fail("the running instance does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vt::desktop
