#pragma once
// A kernel pipe that carries a request body from the socket to a file with splice(2): the bytes
// never pass through user space on their way to the page cache. Errors keep their OS number, so a
// full disk reads as one (see is_disk_full_error).
#include "platform/unique_fd.hpp"
#include "platform/upload_fs.hpp"

#include <cstddef>
#include <span>

namespace vt::platform {

// Filled on the I/O thread (never blocks there), drained to a file on the blocking pool. Not
// thread-safe: used by one thread at a time, handed between them whole.
class BodyPipe {
 public:
  // A non-blocking pipe of about `capacity` bytes (rounded to pages). The kernel may refuse the
  // size (a user's pipe memory is limited): the pipe keeps its default size then, which is slower
  // but just as correct.
  static FsResult<BodyPipe> open(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  // Asks for about `capacity` bytes (rounded to pages) for the next fills; only while the pipe
  // holds nothing. The kernel may refuse: the pipe keeps the size it has.
  void resize(std::size_t capacity);
  std::size_t held() const { return held_; }
  // The last fill found no room left: the pipe counts pieces, not bytes, so it can be full below
  // capacity() when the socket handed over small pieces.
  bool full() const { return full_; }

  // Moves up to `max` bytes from the socket. 0 means the peer closed the connection;
  // `operation_would_block` that nothing can move now: the socket has nothing to read, or the
  // pipe is full (see full()).
  FsResult<std::size_t> fill_from_socket(int socket_fd, std::size_t max);
  // Copies up to bytes.size() bytes in (the body bytes that came with the request header); may
  // take fewer when the pipe fills up.
  FsResult<std::size_t> fill_from_memory(std::span<char const> bytes);

  // Blocking (it writes to the disk): moves every held byte to the file's end.
  FsResult<void> drain_to(WriteFile& file);
  // Drops the held bytes; never blocks.
  void discard();

 private:
  BodyPipe(UniqueFd read_end, UniqueFd write_end, std::size_t capacity)
      : read_end_(std::move(read_end)), write_end_(std::move(write_end)), capacity_(capacity) {}

  UniqueFd read_end_;
  UniqueFd write_end_;
  std::size_t capacity_ = 0;
  std::size_t held_ = 0;
  bool full_ = false;
};

}  // namespace vt::platform
