/*
 * Backs PageBuffer with mmap and munmap: moves hand over pointer and size and leave the source
 * empty, and release unmaps whatever is held, so each mapping is unmapped once.
 */
#include "platform/page_buffer.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <sys/mman.h>
#include <utility>

namespace vt::platform {

PageBuffer::PageBuffer(PageBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

Result<PageBuffer> PageBuffer::allocate(std::size_t bytes) {
  // mmap refuses a zero length, so zero becomes one byte.
  if (bytes == 0) bytes = 1;
  void* const at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return fail(os_error_text(errno));
  return PageBuffer(static_cast<char*>(at), bytes);
}

}  // namespace vt::platform
