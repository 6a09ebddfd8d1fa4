#pragma once
// A file's bytes handed to a socket by the kernel, without a copy through this process's memory.
#include "platform/file.hpp"
#include "platform/fs_result.hpp"

#include <cstddef>
#include <cstdint>

namespace vt::platform {

// Sends up to `count` bytes of `file` from `offset` to the non-blocking socket `socket_fd`: how
// many went, 0 when the file ended first. `resource_unavailable_try_again` when the socket has no
// room; `function_not_supported` or `invalid_argument` where the file system cannot do this (copy
// the bytes instead). Reads what the page cache lacks from the disk, so it may wait: call it on
// an I/O thread only for a range File::is_cached has just confirmed. Never raises SIGPIPE.
FsResult<std::size_t> send_file_part(int socket_fd, File const& file, std::uint64_t offset, std::size_t count);

}  // namespace vt::platform
