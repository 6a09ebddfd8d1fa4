#include "server/upload/upload_stream.hpp"

#include "core/blocking.hpp"
#include "core/byte_budget.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

namespace vt::server {

namespace {

using Clock = std::chrono::steady_clock;

// How a batch's fill ended. `no_room`: it took no bytes, for want of budget it may not wait for
// while the upload's other batch holds a grant.
enum class BatchEnd { full, body_end, body_failed, no_room };

// A batch may take about this long of the body at the rate its last batch came, between the two
// sizes, so a fast body writes in large batches; what an upload holds grows with the bytes that
// arrive, so a trickling body holds little more than what it sent.
constexpr auto kBatchTime = std::chrono::milliseconds(250);
constexpr std::size_t kSmallestBatch = 16 * 1024;
constexpr std::size_t kLeadBytes = 4096;

std::size_t batch_size_for(std::size_t bytes, Clock::duration took) {
  double const seconds = std::max(std::chrono::duration<double>(took).count(), 1e-4);
  double const wanted = static_cast<double>(bytes) / seconds * std::chrono::duration<double>(kBatchTime).count();
  std::size_t size = kSmallestBatch;
  while (size < kUploadWriteBatch && static_cast<double>(size) < wanted) size *= 2;
  return size;
}

// A batch held in our memory: the path for bodies that must pass the HTTP parser (chunked
// transfer coding) or that are no socket's. Its memory grows as bytes fill it, up to its limit,
// each step granted by the bulk budget before it is allocated.
struct Batch {
  std::size_t limit = kLeadBytes;
  std::unique_ptr<char[]> memory;
  std::size_t capacity = 0;
  std::size_t size = 0;
  ByteBudget::Grant grant;
};

// A batch held in a pipe: socket to pipe to file, no copy in user space. The kernel takes the
// pipe's pages as bytes arrive; room for them is granted first, as much as the last splice
// brought: a fast body splices as much at once as it would unbounded, a trickling one holds
// one small piece more than it sent.
struct PipeBatch {
  std::size_t limit = kSmallestBatch;
  platform::BodyPipe pipe;
  ByteBudget::Grant grant;
  std::size_t last = 0;  // what the last splice brought
};

std::size_t batch_bytes(Batch const& batch) { return batch.size; }
std::size_t batch_bytes(PipeBatch const& batch) { return batch.pipe.held(); }
// What the batch may hold before it needs more of the budget.
std::size_t batch_room(Batch const& batch) { return batch.capacity; }
std::size_t batch_room(PipeBatch const& batch) { return batch.grant.bytes(); }
// The room a full batch asks for next, before its limit: memory doubles, since each step copies.
std::size_t grown_room(Batch const& batch) { return std::max(2 * batch.capacity, kLeadBytes); }
std::size_t grown_room(PipeBatch const& batch) { return batch.pipe.held() + std::max(batch.last, kLeadBytes); }

// Memory to match a grant that grew, its bytes kept; a pipe was sized for the batch already.
void fit_to_grant(Batch& batch) {
  auto memory = std::make_unique_for_overwrite<char[]>(batch.grant.bytes());
  std::copy_n(batch.memory.get(), batch.size, memory.get());
  batch.memory = std::move(memory);
  batch.capacity = batch.grant.bytes();
}
void fit_to_grant(PipeBatch&) {}

enum class Room { ready, batch_full, none };

// Room for more bytes: what the batch's grant covers, else more (up to its limit) when the budget
// spares it now. A batch that holds bytes and cannot grow is full: written, it frees its
// room. An empty one waits for its first room only when `may_wait`, that is when its upload holds
// no other grant, since a wait while holding one could wait for bytes that wait for it in turn.
template <class Stage>
awaitable<Room> grow_or_wait(Stage& batch, ByteBudget& budget, bool may_wait) {
  std::size_t const held = batch_bytes(batch), room = batch_room(batch);
  if (held < room) co_return Room::ready;
  std::size_t const grown = std::min(batch.limit, grown_room(batch));
  if (grown <= room) co_return Room::batch_full;
  if (!budget.try_resize(batch.grant, grown)) {
    if (held > 0) co_return Room::batch_full;
    if (!may_wait) co_return Room::none;
    batch.grant = co_await budget.acquire(grown);  // back-pressure on the client
    if (batch.grant.bytes() <= room) co_return Room::none;  // the wait ended without bytes
  }
  fit_to_grant(batch);
  co_return Room::ready;
}

BatchEnd end_for(Room room) { return room == Room::none ? BatchEnd::no_room : BatchEnd::full; }

awaitable<BatchEnd> fill_batch(RequestBody& body, Batch& batch, ByteBudget& budget, bool may_wait) {
  batch.size = 0;
  for (;;) {
    Room const room = co_await grow_or_wait(batch, budget, may_wait);
    if (room != Room::ready) co_return end_for(room);
    std::span<char> const free(batch.memory.get() + batch.size, batch.capacity - batch.size);
    auto n = co_await body.read_some(free);
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return BatchEnd::body_end;
    batch.size += *n;
  }
}

// Bytes of a batch that was not written (after a failed write) are dropped first.
awaitable<BatchEnd> fill_batch(RequestBody& body, PipeBatch& batch, ByteBudget& budget, bool may_wait) {
  auto& pipe = batch.pipe;
  pipe.discard();
  pipe.resize(batch.limit);
  batch.limit = std::min(batch.limit, pipe.capacity());  // the kernel may have refused the size
  batch.last = 0;
  for (;;) {
    Room const room = co_await grow_or_wait(batch, budget, may_wait);
    if (room != Room::ready) co_return end_for(room);
    auto n = co_await body.splice_some(pipe, batch_room(batch) - pipe.held());
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return pipe.full() ? BatchEnd::full : BatchEnd::body_end;
    batch.last = *n;
  }
}

platform::FsResult<void> write_out(platform::WriteFile& file, Batch const& batch) {
  return file.write_all(std::span<char const>(batch.memory.get(), batch.size));
}

platform::FsResult<void> write_out(platform::WriteFile& file, PipeBatch& batch) { return batch.pipe.drain_to(file); }

// A written batch gives back what it held: a pipe's pages; memory beyond the batch's limit, or
// all of it when the other batch waits for room (`all`).
void written(Batch& batch, ByteBudget& budget, bool all) {
  if (!all && batch.capacity <= batch.limit) return;
  batch.memory.reset();
  batch.capacity = 0;
  budget.try_resize(batch.grant, 0);
}
void written(PipeBatch& batch, ByteBudget& budget, bool) { budget.try_resize(batch.grant, 0); }

template <class Stage>
awaitable<platform::FsResult<void>> write_batch(platform::WriteFile& file, Stage& stage) {
  if (batch_bytes(stage) == 0) co_return platform::FsResult<void>{};
  auto write = [&file, &stage] { return write_out(file, stage); };
  co_return co_await run_blocking(std::move(write));
}

// Two pipes for a body that is spliced, each of two ends.
struct SplicePipes {
  PipeBatch first;
  PipeBatch second;
};
constexpr std::size_t kPipesHeld = 4;

// Their descriptors are counted before they are opened, and given back when they cannot be.
std::optional<SplicePipes> open_pipes(RequestRoom* room, std::size_t batch) {
  if (room && !room->hold(kUploadFilesHeld + kPipesHeld)) return std::nullopt;
  auto first = platform::BodyPipe::open(kSmallestBatch);
  auto second = platform::BodyPipe::open(kSmallestBatch);
  if (first && second) return SplicePipes{{batch, std::move(*first), {}, 0}, {batch, std::move(*second), {}, 0}};
  if (room) room->hold(kUploadFilesHeld);  // out of descriptors: the body goes on through memory
  return std::nullopt;
}

void note_write(StreamOutcome& outcome, platform::FsResult<void> const& written) {
  if (!written && !outcome.write_error) outcome.write_error = upload_error(written.error());
}

// Fills a batch up to the size the last batch's rate asks for, and measures this one's rate.
template <class Stage>
awaitable<BatchEnd> fill_sized(RequestBody& body, Stage& stage, std::size_t& size, ByteBudget& budget,
                               bool may_wait) {
  stage.limit = size;
  auto const started = Clock::now();
  BatchEnd const end = co_await fill_batch(body, stage, budget, may_wait);
  if (end == BatchEnd::full) size = batch_size_for(batch_bytes(stage), Clock::now() - started);
  co_return end;
}

// Two batches of either kind: the next one is read while the last one is written. The upload
// waits for budget only while it holds none: when the next batch finds no room beside the one
// being written, it waits until that one is written and has given its room back. After a full
// batch, `leave(size)` may end the pump once that batch is written: true then, for the rest of the
// body to go another way; false at the body's end or error.
template <class Stage, class Leave>
awaitable<bool> pump(RequestBody& body, platform::WriteFile& file, Stage& first, Stage& second, std::size_t& size,
                     ByteBudget& budget, StreamOutcome& outcome, Leave leave) {
  using namespace asio::experimental::awaitable_operators;
  Stage* current = &first;
  Stage* next = &second;
  BatchEnd end = co_await fill_sized(body, *current, size, budget, true);
  for (;;) {
    outcome.received += batch_bytes(*current);
    bool const writing = !outcome.write_error && batch_bytes(*current) > 0;
    bool const leaving = end == BatchEnd::full && leave(size);
    if (end != BatchEnd::full || leaving) {
      if (writing) {
        auto const wrote = co_await write_batch(file, *current);
        note_write(outcome, wrote);
      }
      // A wait that ended without room ends the body like a failed read: the budget was closed.
      outcome.body_failed = !leaving && end != BatchEnd::body_end;
      co_return leaving;
    }
    end = BatchEnd::no_room;  // with nothing to write, the next batch fills once this one let go
    if (writing) {
      auto [wrote, next_end] = co_await (write_batch(file, *current) && fill_sized(body, *next, size, budget, false));
      note_write(outcome, wrote);
      end = next_end;
    }
    written(*current, budget, end == BatchEnd::no_room);
    if (end == BatchEnd::no_room) end = co_await fill_sized(body, *next, size, budget, true);
    std::swap(current, next);
  }
}

}  // namespace

awaitable<StreamOutcome> stream_body_to_file(RequestBody& body, platform::WriteFile& file, ByteBudget& budget,
                                             RequestRoom* room) {
  StreamOutcome outcome;
  // The first bytes tell the body's rate, which sizes the batches after them. Their memory is
  // the request's own, like a header's: a body that never comes takes nothing from the budget.
  Batch lead{kLeadBytes, std::make_unique_for_overwrite<char[]>(kLeadBytes), kLeadBytes, 0, {}};
  auto const started = Clock::now();
  BatchEnd const lead_end = co_await fill_batch(body, lead, budget, false);
  std::size_t size = batch_size_for(lead.size, Clock::now() - started);
  outcome.received = lead.size;
  auto const wrote = co_await write_batch(file, lead);
  note_write(outcome, wrote);
  if (lead_end != BatchEnd::full) {
    outcome.body_failed = lead_end == BatchEnd::body_failed;
    co_return outcome;
  }
  lead = {};
  // A body goes through memory, charged as it arrives, until it comes fast enough that a batch
  // asks for more than the smallest size; then, when it can be spliced and the request finds room
  // for them, through two pipes. A slow body holds no pipe.
  std::optional<SplicePipes> pipes;
  auto faster = [&](std::size_t batch) {
    if (batch > kSmallestBatch && body.can_splice()) pipes = open_pipes(room, batch);
    return pipes.has_value();
  };
  {
    Batch a, b;
    if (!co_await pump(body, file, a, b, size, budget, outcome, faster)) co_return outcome;
  }
  auto const stay = [](std::size_t) { return false; };
  co_await pump(body, file, pipes->first, pipes->second, size, budget, outcome, stay);
  pipes.reset();
  if (room) room->hold(kUploadFilesHeld);
  co_return outcome;
}

}  // namespace vt::server
