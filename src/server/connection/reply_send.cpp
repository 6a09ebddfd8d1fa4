#include "server/connection/reply_send.hpp"

#include "core/blocking.hpp"
#include "platform/file_send.hpp"
#include "platform/page_buffer.hpp"
#include "platform/tcp_progress.hpp"

#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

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

struct Sent {
  SendEnd end = SendEnd::done;
  std::size_t bytes = 0;
};

// Calls on the socket then answer "would block" at once instead of waiting; false when the
// socket refused.
bool make_non_blocking(tcp::socket& socket) {
  boost::system::error_code ec;
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  return !ec;
}

// Writes what the socket takes now, without waiting: the bytes that went, or none when the
// connection failed. Most replies fit at once and so need no timer and no trip through the
// reactor; only a full socket makes the caller wait.
template <class Buffers>
std::optional<std::size_t> write_now(tcp::socket& socket, Buffers const& buffers) {
  if (!make_non_blocking(socket)) return std::nullopt;
  boost::system::error_code ec;
  std::size_t const n = socket.write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return 0;
  if (ec) return std::nullopt;
  return n;
}

enum class Room { ready, waited_a_tick, failed };

// Waits until the socket has room again, or for at most `wait`.
awaitable<Room> wait_for_room(tcp::socket& socket, asio::steady_timer& timer, Clock::duration wait) {
  using namespace asio::experimental;
  timer.expires_after(wait);
  auto [order, wait_ec, timer_ec] =
      co_await make_parallel_group(socket.async_wait(tcp::socket::wait_write, asio::deferred),
                                   timer.async_wait(asio::deferred))
          .async_wait(wait_for_one(), use_awaitable);
  if (order[0] == 1) co_return Room::waited_a_tick;
  co_return wait_ec ? Room::failed : Room::ready;
}

// Writes the pieces, looking for progress every tick while the socket is full. With
// `slow_after`, gives up on a write still unfinished after that long and says how much went out,
// so the caller can shrink its buffers; the bytes not sent are read from the file again.
awaitable<Sent> send_watched(tcp::socket& socket, std::vector<asio::const_buffer> pieces, ProgressWatch& watch,
                             std::optional<Clock::duration> slow_after) {
  boost::beast::buffers_suffix<std::vector<asio::const_buffer>> rest(pieces);
  std::size_t const total = asio::buffer_size(pieces);
  auto const started = Clock::now();
  std::optional<asio::steady_timer> timer;
  Sent sent;
  for (;;) {
    // Several calls when the pieces outnumber what one call takes; the last one finds it full.
    for (std::size_t n = 1; n > 0 && sent.bytes < total;) {
      auto const wrote = write_now(socket, rest);
      if (!wrote) co_return Sent{SendEnd::failed, sent.bytes};
      n = *wrote;
      sent.bytes += n;
      rest.consume(n);
      if (n > 0) watch.wrote(n);
    }
    if (sent.bytes == total) co_return sent;
    if (!timer) timer.emplace(socket.get_executor());
    watch.waiting();
    Clock::duration wait = watch.tick();
    if (slow_after) wait = std::min(wait, started + *slow_after - Clock::now());
    Room const room = co_await wait_for_room(socket, *timer, std::max<Clock::duration>(wait, {}));
    if (room == Room::failed || (room == Room::waited_a_tick && watch.stalled()))
      co_return Sent{SendEnd::failed, sent.bytes};
    // Checked after every wait: a client that frees room now and then never lets a tick pass.
    if (slow_after && Clock::now() - started >= *slow_after) co_return Sent{SendEnd::slow, sent.bytes};
  }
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

enum class SpliceEnd { done, failed, unsupported };

// How much one hand-over to the kernel may send: about what a loopback socket's buffer takes.
constexpr std::size_t kSpliceChunk = 1024 * 1024;

bool is_unsupported(std::error_code ec) {
  return ec == std::errc::function_not_supported || ec == std::errc::invalid_argument;
}

// Hands the body to the socket straight from the page cache, no copy through this process and
// no buffer from the budget. A range the cache holds goes from this thread; one it lacks goes
// from the blocking pool, which waits for the disk. Ends with `unsupported`, nothing lost, where
// the file system cannot do this.
awaitable<SpliceEnd> splice_body(tcp::socket& socket, BodyStream const& body, Cursor& at, ProgressWatch& watch) {
  int const fd = socket.native_handle();
  if (!make_non_blocking(socket)) co_return SpliceEnd::failed;
  std::optional<asio::steady_timer> timer;
  bool full = false;
  while (at.remaining > 0) {
    if (full) {
      if (!timer) timer.emplace(socket.get_executor());
      watch.waiting();
      Room const room = co_await wait_for_room(socket, *timer, watch.tick());
      if (room == Room::failed || (room == Room::waited_a_tick && watch.stalled())) co_return SpliceEnd::failed;
      if (room == Room::waited_a_tick) continue;
    }
    auto const count = static_cast<std::size_t>(std::min<std::uint64_t>(kSpliceChunk, at.remaining));
    platform::FsResult<std::size_t> sent = std::error_code();
    if (body.file.is_cached(at.offset, count)) {
      sent = platform::send_file_part(fd, body.file, at.offset, count);
    } else {
      auto send = [fd, &body, offset = at.offset, count] { return platform::send_file_part(fd, body.file, offset, count); };
      sent = co_await run_blocking(std::move(send));
    }
    if (!sent) {
      if (sent.error() == std::errc::resource_unavailable_try_again) {
        full = true;
        continue;
      }
      co_return is_unsupported(sent.error()) ? SpliceEnd::unsupported : SpliceEnd::failed;
    }
    if (*sent == 0) co_return SpliceEnd::failed;  // the file ended early
    at.advance(*sent);
    watch.wrote(*sent);
    full = *sent < count;  // the socket took less than offered: it is full
  }
  co_return SpliceEnd::done;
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

ProgressWatch::ProgressWatch(tcp::socket& socket, std::chrono::milliseconds timeout, RequestPace* pace)
    : fd_(socket.native_handle()), timeout_(timeout), last_(Clock::now()), pace_(pace) {}

// A wait ends with the bytes its client acknowledged since the last look. One look per wait for
// room, never for a reply that fits the socket at once.
void ProgressWatch::wrote(std::size_t bytes) {
  last_ = Clock::now();
  written_ += bytes;
  if (pace_waits_) pace_->wait_ends(look());
  pace_waits_ = false;
}

Clock::duration ProgressWatch::tick() const {
  Clock::duration wait = timeout_ / 4;
  if (pace_waits_) wait = std::min<Clock::duration>(wait, pace_->next_look() - Clock::now());
  return std::max<Clock::duration>(wait, std::chrono::milliseconds(1));
}

void ProgressWatch::waiting() {
  if (pace_ && !pace_waits_) {
    pace_->wait_begins();
    pace_waits_ = true;
  }
}

// What the socket holds of earlier replies on the connection counts against this one: taken
// stays at none until they are acknowledged.
std::uint64_t ProgressWatch::look() {
  auto const queued = platform::tcp_unacknowledged(fd_);
  std::uint64_t const taken = queued ? written_ - std::min(written_, *queued) : written_;
  std::uint64_t const moved = taken > taken_ ? taken - taken_ : 0;
  taken_ = std::max(taken_, taken);
  if (moved > 0) last_ = Clock::now();
  return moved;
}

bool ProgressWatch::stalled() {
  waiting();
  std::uint64_t const moved = look();
  if (pace_) pace_->wait_goes_on(moved);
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

awaitable<bool> send_pieced_body(tcp::socket& socket, std::vector<asio::const_buffer> head, BodyPieces& body,
                                 ProgressWatch& watch) {
  // Room for a piece and the one fragment that may overrun it, so the buffer is allocated once.
  std::string piece;
  piece.reserve(kPieceBytes + kPieceBytes / 4);
  std::vector<asio::const_buffer> buffers = std::move(head);
  std::uint64_t sent = 0;
  for (bool more = true; more;) {
    piece.clear();
    more = body.next(piece, kPieceBytes);
    if (piece.size() > body.length() - sent) co_return false;
    add_net_pieces(buffers, piece.data(), piece.size());
    if (!buffers.empty() && !co_await send_all(socket, std::exchange(buffers, {}), watch)) co_return false;
    sent += piece.size();
  }
  co_return sent == body.length();
}

awaitable<bool> send_file_body(tcp::socket& socket, BodyStream& body, SessionLimits const& limits,
                               ProgressWatch& watch) {
  Cursor at{body.offset + body.prefetched.size(), body.length - body.prefetched.size()};
  std::string().swap(body.prefetched);  // already sent; a long download need not keep it
  if (!limits.buffered_file_bodies) {
    SpliceEnd const end = co_await splice_body(socket, body, at, watch);
    if (end != SpliceEnd::unsupported) co_return end == SpliceEnd::done;
  }
  bool try_fast = true;
  while (at.remaining > 0) {
    std::optional<Buffers> buffers;
    if (try_fast) buffers = take_fast_buffers(*limits.bulk_budget, at.remaining);
    bool const fast = buffers.has_value();
    if (!fast) {
      ByteBudget::Grant grant = co_await limits.bulk_budget->acquire(kSlowChunk);
      buffers = allocate(std::move(grant));
    }
    if (!buffers) co_return false;
    StreamEnd const end = fast ? co_await send_fast(socket, body, at, buffers->span(), watch)
                               : co_await send_slow(socket, body, at, buffers->span(), watch);
    if (end == StreamEnd::failed) co_return false;
    try_fast = !fast;
  }
  co_return true;
}

}  // namespace vt::server
