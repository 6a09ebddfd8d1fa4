#include "server/reply_send.hpp"

#include "core/blocking.hpp"
#include "platform/page_buffer.hpp"
#include "platform/tcp_progress.hpp"

#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <span>

namespace vt::server {

namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr std::size_t kNetChunk = 4096;          // largest body piece handed to the socket
// One disk read while the client drains fast: large enough that a download makes few trips to
// the pool, small enough that 64 downloads at full speed hold 32 MiB of buffers in all.
constexpr std::size_t kFastChunk = 256 * 1024;
constexpr std::size_t kSlowChunk = 64 * 1024;    // the one buffer of a slow client
constexpr auto kSlowWrite = std::chrono::seconds(1);  // a fast-mode write pending longer: slow client
// A slow client that took this much within kFastSample drains fast again.
constexpr std::size_t kSpeedSample = 1024 * 1024;
constexpr auto kFastSample = std::chrono::milliseconds(100);

enum class SendEnd { done, failed, slow };

// Asio's transfer_all gives the socket at most 64 KiB per call, so a large page took dozens of
// send calls; this lets each call take whatever room the socket has.
struct AsMuchAsFits {
  std::size_t operator()(boost::system::error_code const& ec, std::size_t) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

struct Sent {
  SendEnd end = SendEnd::done;
  std::size_t bytes = 0;
};

// Writes the pieces, waking every tick to look for progress. With `slow_after`, gives up on a
// write still pending after that long and says how much went out, so the caller can shrink its
// buffers; the bytes not sent are read from the file again.
awaitable<Sent> send_watched(tcp::socket& socket, std::vector<asio::const_buffer> pieces, ProgressWatch& watch,
                             std::optional<Clock::duration> slow_after) {
  using namespace asio::experimental;
  boost::beast::buffers_suffix<std::vector<asio::const_buffer>> rest(pieces);
  std::size_t const total = asio::buffer_size(pieces);
  asio::steady_timer timer(socket.get_executor());
  auto const started = Clock::now();
  Sent sent;
  while (sent.bytes < total) {
    Clock::duration wait = watch.tick();
    if (slow_after) wait = std::min(wait, started + *slow_after - Clock::now());
    timer.expires_after(wait);
    // Both results come back, so bytes written by a write that the timer cut short are counted.
    auto [order, write_ec, n, timer_ec] =
        co_await make_parallel_group(asio::async_write(socket, rest, AsMuchAsFits{}, asio::deferred),
                            timer.async_wait(asio::deferred))
            .async_wait(wait_for_one(), use_awaitable);
    sent.bytes += n;
    rest.consume(n);
    if (n > 0) watch.wrote();
    if (order[0] == 0 || (write_ec && write_ec != asio::error::operation_aborted)) {
      sent.end = write_ec ? SendEnd::failed : SendEnd::done;
      co_return sent;
    }
    if (sent.bytes == total) break;
    if (watch.stalled()) {
      sent.end = SendEnd::failed;
      co_return sent;
    }
    if (slow_after && Clock::now() - started >= *slow_after) {
      sent.end = SendEnd::slow;
      co_return sent;
    }
  }
  co_return sent;
}

std::vector<asio::const_buffer> net_pieces(char const* data, std::size_t size) {
  std::vector<asio::const_buffer> pieces;
  add_net_pieces(pieces, data, size);
  return pieces;
}

// The part of the body not yet sent.
struct Cursor {
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
  void advance(std::size_t n) {
    offset += n;
    remaining -= n;
  }
};

// Reads the next bytes of the body into `room` on the blocking pool; 0 when the read failed or
// the file ended early.
awaitable<std::size_t> read_chunk(BodyStream const& body, Cursor at, std::span<char> room) {
  auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), at.remaining));
  auto read = [&body, at, room, want] { return body.file.read_at(at.offset, room.first(want)); };
  auto n = co_await run_blocking(std::move(read));
  co_return n ? *n : 0;
}

enum class StreamEnd { done, failed, switch_mode };

// Two buffers: the next disk read overlaps the current write. Ends with switch_mode when a write
// waits longer than kSlowWrite: the buffers go back to the budget and the unsent rest is read again.
awaitable<StreamEnd> send_fast(tcp::socket& socket, BodyStream const& body, Cursor& at, std::span<char> memory,
                               ProgressWatch& watch) {
  using namespace asio::experimental::awaitable_operators;
  std::size_t const half = memory.size() / 2;
  std::span<char> current = memory.first(half), next = memory.subspan(half);
  std::size_t size = co_await read_chunk(body, at, current);
  if (size == 0) co_return StreamEnd::failed;
  for (;;) {
    Cursor const after{at.offset + size, at.remaining - size};
    auto pieces = net_pieces(current.data(), size);
    Sent sent;
    std::size_t next_size = 0;
    if (after.remaining == 0)
      sent = co_await send_watched(socket, std::move(pieces), watch, kSlowWrite);
    else
      std::tie(sent, next_size) =
          co_await (send_watched(socket, std::move(pieces), watch, kSlowWrite) && read_chunk(body, after, next));
    at.advance(sent.bytes);
    if (sent.end != SendEnd::done) co_return sent.end == SendEnd::slow ? StreamEnd::switch_mode : StreamEnd::failed;
    if (at.remaining == 0) co_return StreamEnd::done;
    if (next_size == 0) co_return StreamEnd::failed;
    std::swap(current, next);
    size = next_size;
  }
}

// One small buffer, read then written in turn. Ends with switch_mode once the client drains fast.
awaitable<StreamEnd> send_slow(tcp::socket& socket, BodyStream const& body, Cursor& at, std::span<char> memory,
                               ProgressWatch& watch) {
  std::size_t sample = 0;
  auto sample_start = Clock::now();
  while (at.remaining > 0) {
    std::size_t const size = co_await read_chunk(body, at, memory);
    if (size == 0) co_return StreamEnd::failed;
    Sent const sent = co_await send_watched(socket, net_pieces(memory.data(), size), watch, std::nullopt);
    at.advance(sent.bytes);
    if (sent.end != SendEnd::done) co_return StreamEnd::failed;
    sample += size;
    if (sample < kSpeedSample) continue;
    if (Clock::now() - sample_start <= kFastSample && at.remaining > 0) co_return StreamEnd::switch_mode;
    sample = 0;
    sample_start = Clock::now();
  }
  co_return StreamEnd::done;
}

// The memory goes back to the system when the stream ends, so a burst of downloads leaves
// nothing behind; the grant goes back to the budget at the same time.
struct Buffers {
  ByteBudget::Grant grant;
  platform::PageBuffer memory;
  std::span<char> span() const { return memory.span(); }
};

std::optional<Buffers> allocate(ByteBudget::Grant grant) {
  auto memory = platform::PageBuffer::allocate(grant.bytes());
  if (!memory) return std::nullopt;
  return Buffers{std::move(grant), std::move(*memory)};
}

// Room for two reads of the rest of the body, at most two fast chunks; none when the budget
// cannot spare it now.
std::optional<Buffers> take_fast_buffers(ByteBudget& budget, std::uint64_t remaining) {
  auto const half = static_cast<std::size_t>(std::min<std::uint64_t>(kFastChunk, remaining));
  auto grant = budget.try_acquire(2 * half);
  if (!grant) return std::nullopt;
  return allocate(std::move(grant));
}

}  // namespace

ProgressWatch::ProgressWatch(tcp::socket& socket, std::chrono::milliseconds timeout)
    : fd_(socket.native_handle()), timeout_(timeout), acked_(platform::tcp_bytes_acked(fd_)), last_(Clock::now()) {}

Clock::duration ProgressWatch::tick() const {
  return std::max<Clock::duration>(timeout_ / 4, std::chrono::milliseconds(1));
}

bool ProgressWatch::stalled() {
  auto const acked = platform::tcp_bytes_acked(fd_);
  if (acked != acked_) {
    acked_ = acked;
    last_ = Clock::now();
  }
  return Clock::now() - last_ >= timeout_;
}

void add_net_pieces(std::vector<asio::const_buffer>& pieces, char const* data, std::size_t size) {
  pieces.reserve(pieces.size() + (size + kNetChunk - 1) / kNetChunk);
  for (std::size_t at = 0; at < size; at += kNetChunk) pieces.emplace_back(data + at, std::min(kNetChunk, size - at));
}

awaitable<bool> send_all(tcp::socket& socket, std::vector<asio::const_buffer> pieces, ProgressWatch& watch) {
  Sent const sent = co_await send_watched(socket, std::move(pieces), watch, std::nullopt);
  co_return sent.end == SendEnd::done;
}

awaitable<bool> send_file_body(tcp::socket& socket, BodyStream& body, SessionLimits const& limits,
                               ProgressWatch& watch) {
  Cursor at{body.offset + body.prefetched.size(), body.length - body.prefetched.size()};
  std::string().swap(body.prefetched);  // already sent; a long download need not keep it
  bool try_fast = true;
  while (at.remaining > 0) {
    std::optional<Buffers> buffers;
    if (try_fast) buffers = take_fast_buffers(*limits.budget, at.remaining);
    bool const fast = buffers.has_value();
    if (!fast) buffers = allocate(co_await limits.budget->acquire(kSlowChunk));
    if (!buffers) co_return false;
    StreamEnd const end = fast ? co_await send_fast(socket, body, at, buffers->span(), watch)
                               : co_await send_slow(socket, body, at, buffers->span(), watch);
    if (end == StreamEnd::failed) co_return false;
    try_fast = !fast;
  }
  co_return true;
}

}  // namespace vt::server
