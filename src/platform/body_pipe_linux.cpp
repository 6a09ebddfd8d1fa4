#include "platform/body_pipe.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vt::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The pipe has a free slot: what splice waits for before it looks at the socket at all.
bool has_room(int write_end) {
  pollfd p{write_end, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// splice(2) refuses a file opened for appending. Only this upload writes its part file, so
// writing at the end offset explicitly lands every byte where appending would.
FsResult<void> stop_appending(int fd) {
  int const flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return last_error();
  if (!(flags & O_APPEND)) return {};
  if (::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0 || ::lseek(fd, 0, SEEK_END) < 0) return last_error();
  return {};
}

}  // namespace

FsResult<BodyPipe> BodyPipe::open(std::size_t capacity) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return last_error();
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  (void)::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
  int const size = ::fcntl(write_end.get(), F_GETPIPE_SZ);
  if (size <= 0) return last_error();
  return BodyPipe(std::move(read_end), std::move(write_end), static_cast<std::size_t>(size));
}

void BodyPipe::resize(std::size_t capacity) {
  if (held_ > 0 || capacity == capacity_) return;
  int const size = ::fcntl(write_end_.get(), F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
  if (size > 0) capacity_ = static_cast<std::size_t>(size);
}

FsResult<std::size_t> BodyPipe::fill_from_socket(int socket_fd, std::size_t max) {
  for (;;) {
    ssize_t const n = ::splice(socket_fd, nullptr, write_end_.get(), nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n >= 0) {
      held_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return last_error();
    // Either the socket has nothing, or the pipe has no free slot; then the socket is not even
    // asked, so not even the end of the stream is seen until the pipe is drained.
    full_ = held_ > 0 && !has_room(write_end_.get());
    return std::make_error_code(std::errc::operation_would_block);
  }
}

FsResult<std::size_t> BodyPipe::fill_from_memory(std::span<char const> bytes) {
  for (;;) {
    ssize_t const n = ::write(write_end_.get(), bytes.data(), bytes.size());
    if (n >= 0) {
      held_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return last_error();
    full_ = true;
    return std::size_t{0};
  }
}

FsResult<void> BodyPipe::drain_to(WriteFile& file) {
  if (held_ == 0) return {};
  if (auto plain = stop_appending(file.native_handle()); !plain) return plain.error();
  while (held_ > 0) {
    ssize_t const n = ::splice(read_end_.get(), nullptr, file.native_handle(), nullptr, held_, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);  // a held byte that will not move
    held_ -= static_cast<std::size_t>(n);
  }
  full_ = false;
  return {};
}

void BodyPipe::discard() {
  std::array<char, 16 * 1024> scratch;
  while (held_ > 0) {
    ssize_t const n = ::read(read_end_.get(), scratch.data(), std::min(scratch.size(), held_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // cannot happen while bytes are held; never spin on it
    held_ -= static_cast<std::size_t>(n);
  }
  held_ = 0;
  full_ = false;
}

}  // namespace vt::platform
