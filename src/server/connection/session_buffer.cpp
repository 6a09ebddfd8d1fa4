#include "server/connection/session_buffer.hpp"

#include <algorithm>
#include <stdexcept>

namespace vt::server {

bool SessionBuffer::pay(std::size_t bytes, std::size_t keep_free) {
  if (!budget_->try_resize(grant_, bytes, keep_free)) return false;
  if (meter_) meter_->store(bytes, std::memory_order_relaxed);
  return true;
}

bool SessionBuffer::grow_to(std::size_t capacity, std::size_t keep_free) {
  if (capacity <= buffer_.capacity()) return true;
  if (!pay(capacity + besides_, keep_free)) return false;
  // Beast allocates exactly this much when it is at least twice what the buffer holds.
  buffer_.reserve(capacity);
  return true;
}

std::size_t SessionBuffer::wanted_for(std::size_t n) const {
  std::size_t const held = buffer_.size();
  if (n <= buffer_.capacity() - held) return buffer_.capacity();
  return std::max({held + n, 2 * buffer_.capacity(), kFirstReadBuffer});
}

// When the bytes are there but were refused all the same (others wait for the budget), as many
// as asked for: room is then made for them anew.
std::size_t SessionBuffer::lacks(std::size_t more) const {
  std::size_t const used = std::min(budget_->in_use(), budget_->capacity());
  std::size_t const free = budget_->capacity() - used;
  return more + keep_free_ > free ? more + keep_free_ - free : more;
}

bool SessionBuffer::try_grow_for(std::size_t n) { return grow_to(wanted_for(n), keep_free_); }

SessionBuffer::mutable_buffers_type SessionBuffer::prepare(std::size_t n) {
  if (!try_grow_for(n)) throw std::length_error("the connection's buffer budget is spent");
  return buffer_.prepare(n);
}

bool SessionBuffer::try_reserve(std::size_t bytes) {
  return grow_to(std::max(bytes, 2 * buffer_.size()), budget_->capacity() / 4);
}

void SessionBuffer::shrink() {
  buffer_.shrink_to_fit();
  pay(buffer_.capacity() + besides_, 0);
}

bool SessionBuffer::hold_besides(std::size_t bytes) {
  if (bytes == besides_) return true;
  if (!pay(buffer_.capacity() + bytes, bytes > besides_ ? keep_free_ : 0)) return false;
  besides_ = bytes;
  return true;
}

}  // namespace vt::server
