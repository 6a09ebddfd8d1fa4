/*
 * Keeps a connection's read buffer within a shared byte budget: each growth is first paid for by
 * resizing this buffer's grant, and only then reserved, so the grant always covers the buffer's
 * capacity.
 */
#include "server/session_buffer.hpp"

#include <algorithm>
#include <stdexcept>

namespace vt::server {

bool SessionBuffer::grow_to(std::size_t capacity, std::size_t keep_free) {
  if (capacity <= buffer_.capacity()) return true;
  if (!budget_->try_resize(grant_, capacity, keep_free)) return false;
  // Beast allocates exactly this much when it is at least twice what the buffer holds.
  buffer_.reserve(capacity);
  return true;
}

SessionBuffer::mutable_buffers_type SessionBuffer::prepare(std::size_t n) {
  std::size_t const held = buffer_.size();
  if (n > buffer_.capacity() - held) {
    // Growth at least doubles the capacity and never starts below kFirstReadBuffer, so small steps
    // don't each cost a budget resize.
    std::size_t const wanted = std::max({held + n, 2 * buffer_.capacity(), kFirstReadBuffer});
    // Only growth past the first read buffer must leave keep_free_ spare; the throw is how a
    // reading caller learns the budget is spent.
    if (!grow_to(wanted, wanted > kFirstReadBuffer ? keep_free_ : 0)) throw std::length_error("the connection's buffer budget is spent");
  }
  return buffer_.prepare(n);
}

bool SessionBuffer::try_reserve(std::size_t bytes) {
  return grow_to(std::max(bytes, 2 * buffer_.size()), budget_->capacity() / 4);
}

void SessionBuffer::shrink() {
  buffer_.shrink_to_fit();
  budget_->try_resize(grant_, buffer_.capacity());
}

}  // namespace vt::server
