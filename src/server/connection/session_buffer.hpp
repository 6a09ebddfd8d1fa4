#pragma once
// The read buffer of one connection, its memory drawn from the server's byte budget: an idle
// connection holds none, a request header grows it as its bytes arrive, and unread header bytes
// are paid for like any other buffer, as are the fields a parser keeps of those it read. So a
// crowd of silent or half-sent connections costs the budget, not unaccounted memory, and what it
// holds returns when they go.
#include "core/byte_budget.hpp"

#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>

namespace vt::server {

// The first allocation of an empty buffer: a whole browser request header in one read.
inline constexpr std::size_t kFirstReadBuffer = 4096;

// A Beast DynamicBuffer. Not thread-safe: used by the one task serving the connection.
class SessionBuffer {
 public:
  using const_buffers_type = boost::beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;

  // `meter`, when given, shows other threads what the buffer holds from the budget at any time.
  explicit SessionBuffer(std::shared_ptr<ByteBudget> budget, std::atomic<std::size_t>* meter = nullptr)
      : budget_(std::move(budget)), meter_(meter) {}

  std::size_t size() const { return buffer_.size(); }
  std::size_t max_size() const { return buffer_.max_size(); }
  std::size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  const_buffers_type cdata() const { return buffer_.cdata(); }
  mutable_buffers_type data() { return buffer_.data(); }
  // Grows through the budget; when it cannot spare the bytes, throws std::length_error, which a
  // Beast read reports as http::error::buffer_overflow.
  mutable_buffers_type prepare(std::size_t n);
  // Grows so that `n` more bytes fit, when the budget can spare it; false, and unchanged, when not.
  bool try_grow_for(std::size_t n);
  // What the budget lacks, under this buffer's rule, before try_grow_for(n) can succeed.
  std::size_t lacks_for(std::size_t n) const { return lacks(wanted_for(n) - buffer_.capacity()); }
  void commit(std::size_t n) { buffer_.commit(n); }
  void consume(std::size_t n) { buffer_.consume(n); }

  // Growth that would leave fewer than `bytes` of the budget free is refused: set while the
  // connection waits for a request, so that unfinished headers cannot take the room that the
  // bodies of requests in progress start from.
  void leave_free(std::size_t bytes) { keep_free_ = bytes; }
  // Grows to at least `bytes` when the budget can spare them and still keep a quarter free, so
  // that bodies read through many connections never leave request headers without room; false,
  // and unchanged, when it cannot.
  bool try_reserve(std::size_t bytes);
  // Gives back the memory beyond the bytes held; all of it when the buffer is empty.
  void shrink();
  // Memory the connection holds outside the buffer for what it read: the fields a parser kept of
  // a header. Paid with the buffer's own grant, under the same rule as growth; false, and
  // unchanged, when the budget cannot spare it.
  bool hold_besides(std::size_t bytes);
  // What the budget lacks, under this buffer's rule, before hold_besides(bytes) can succeed.
  std::size_t lacks_besides(std::size_t bytes) const { return lacks(bytes > besides_ ? bytes - besides_ : 0); }

  // For readers that only take bytes the buffer already holds.
  boost::beast::flat_buffer& held() { return buffer_; }

 private:
  std::size_t wanted_for(std::size_t n) const;
  std::size_t lacks(std::size_t more) const;
  bool grow_to(std::size_t capacity, std::size_t keep_free);
  bool pay(std::size_t bytes, std::size_t keep_free);

  std::shared_ptr<ByteBudget> budget_;
  std::atomic<std::size_t>* const meter_;
  std::size_t keep_free_ = 0;
  std::size_t besides_ = 0;
  ByteBudget::Grant grant_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace vt::server
