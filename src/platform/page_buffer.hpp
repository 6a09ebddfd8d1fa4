#pragma once
// Large I/O buffers taken straight from the system's pages and handed back to it on destruction.
// malloc keeps freed blocks of this size in its arenas (its mmap threshold rises with the first
// free), so a burst of downloads would leave the process that much larger for good.
#include "core/result.hpp"

#include <cstddef>
#include <span>

namespace vt::platform {

// Owns one private anonymous mapping. Movable, not copyable; not shared between threads while
// it is being written.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& o) noexcept;
  PageBuffer& operator=(PageBuffer&& o) noexcept;
  PageBuffer(PageBuffer const&) = delete;
  PageBuffer& operator=(PageBuffer const&) = delete;
  ~PageBuffer();

  // `bytes` of fresh memory (at least one byte); fails only when the system has none to give.
  static Result<PageBuffer> allocate(std::size_t bytes);

  std::span<char> span() const { return {data_, size_}; }

 private:
  PageBuffer(char* data, std::size_t size) : data_(data), size_(size) {}
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vt::platform
