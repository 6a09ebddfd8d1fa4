#pragma once
// The read that waits for the start of a connection's next request.
//
// Asio tries every read at once before it waits for the socket (a speculative read), and keeps
// doing so until a read finds the end of the stream. A keep-alive client sends its next request
// only after it has read the reply, so that first try usually finds nothing and costs a system
// call for every request. A read that returns less than it asked for has emptied the socket:
// bytes that come after it raise a new readiness edge. This read tells the reactor so, and the
// connection's next read then waits for that edge (as asio already does for a short write).
// Another read in flight is unaffected: the reactor forgets the hint at the next edge.
#include "core/asio.hpp"

#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <span>

namespace vt::server {

// The buffer of that read: its own type, so the hint applies to this read alone.
class RequestStartBuffer {
 public:
  using value_type = asio::mutable_buffer;
  using const_iterator = asio::mutable_buffer const*;
  explicit RequestStartBuffer(std::span<char> bytes) : buffer_(bytes.data(), bytes.size()) {}
  const_iterator begin() const { return &buffer_; }
  const_iterator end() const { return &buffer_ + 1; }

 private:
  asio::mutable_buffer buffer_;
};

}  // namespace vt::server

namespace boost::asio::detail {

// Through a beast::tcp_stream, whose timeout wraps the buffer in a prefix view.
template <>
inline reactor_op::status
reactive_socket_recv_op_base<beast::buffers_prefix_view<vt::server::RequestStartBuffer>>::do_perform(
    reactor_op* base) {
  auto* op = static_cast<reactive_socket_recv_op_base*>(base);
  mutable_buffer const into = *op->buffers_.begin();
  bool const stream = (op->state_ & socket_ops::stream_oriented) != 0;
  if (!socket_ops::non_blocking_recv1(op->socket_, into.data(), into.size(), op->flags_, stream, op->ec_,
                                      op->bytes_transferred_))
    return not_done;
  // Nothing read is the end of the stream; less than asked for, an empty socket for now.
  return stream && op->bytes_transferred_ < into.size() ? done_and_exhausted : done;
}

}  // namespace boost::asio::detail
