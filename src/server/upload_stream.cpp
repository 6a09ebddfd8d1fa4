#include "server/upload_stream.hpp"

#include "core/blocking.hpp"
#include "core/byte_budget.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

namespace vt::server {

namespace {

using Clock = std::chrono::steady_clock;

enum class BatchEnd { full, body_end, body_failed };

// A batch may take about this long of the body at the rate its last batch came, between the two
// sizes, so a fast body writes in large batches; what an upload holds is charged as its bytes
// arrive, so a trickling body holds only what it sent.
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
// and is charged to the bulk budget as it grows.
struct Batch {
  std::size_t limit = kLeadBytes;
  std::unique_ptr<char[]> memory;
  std::size_t capacity = 0;
  std::size_t size = 0;
  ByteBudget::Grant grant;
};

// A batch held in a pipe: socket to pipe to file, no copy in user space. The kernel takes the
// pipe's pages as bytes arrive; they are charged to the bulk budget as they come.
struct PipeBatch {
  std::size_t limit = kSmallestBatch;
  platform::BodyPipe pipe;
  ByteBudget::Grant grant;
};

std::size_t batch_bytes(Batch const& batch) { return batch.size; }
std::size_t batch_bytes(PipeBatch const& batch) { return batch.pipe.held(); }

// Room for more bytes in a batch whose memory is full: twice the memory, up to the limit, when
// the budget spares it now. An empty batch waits for its first piece (back-pressure on the
// client); a batch that holds bytes ends instead and is written, which frees its memory.
awaitable<bool> make_room(Batch& batch, ByteBudget& budget) {
  if (batch.size < batch.capacity) co_return true;
  std::size_t const grown = std::min(batch.limit, std::max<std::size_t>(2 * batch.capacity, kLeadBytes));
  if (grown <= batch.capacity) co_return false;
  if (!budget.try_resize(batch.grant, grown)) {
    if (batch.size > 0) co_return false;
    batch.grant = co_await budget.acquire(grown);
  }
  auto memory = std::make_unique_for_overwrite<char[]>(grown);
  std::copy_n(batch.memory.get(), batch.size, memory.get());
  batch.memory = std::move(memory);
  batch.capacity = grown;
  co_return true;
}

awaitable<BatchEnd> fill_batch(RequestBody& body, Batch& batch, ByteBudget& budget) {
  batch.size = 0;
  while (co_await make_room(batch, budget)) {
    std::span<char> const room(batch.memory.get() + batch.size, batch.capacity - batch.size);
    auto n = co_await body.read_some(room);
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return BatchEnd::body_end;
    batch.size += *n;
  }
  co_return BatchEnd::full;
}

// Bytes of a batch that was not written (after a failed write) are dropped first. A batch whose
// bytes the budget cannot pay for ends there and is written.
awaitable<BatchEnd> fill_batch(RequestBody& body, PipeBatch& batch, ByteBudget& budget) {
  auto& pipe = batch.pipe;
  pipe.discard();
  pipe.resize(batch.limit);
  while (pipe.held() < pipe.capacity()) {
    auto n = co_await body.splice_some(pipe, pipe.capacity() - pipe.held());
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return pipe.full() ? BatchEnd::full : BatchEnd::body_end;
    if (!budget.try_resize(batch.grant, pipe.held())) co_return BatchEnd::full;
  }
  co_return BatchEnd::full;
}

platform::FsResult<void> write_out(platform::WriteFile& file, Batch const& batch) {
  return file.write_all(std::span<char const>(batch.memory.get(), batch.size));
}

platform::FsResult<void> write_out(platform::WriteFile& file, PipeBatch& batch) { return batch.pipe.drain_to(file); }

// A written batch gives back what it held: a pipe's pages; memory, down to the batch's limit.
void written(Batch& batch, ByteBudget& budget) {
  if (batch.capacity <= batch.limit) return;
  batch.memory.reset();
  batch.capacity = 0;
  budget.try_resize(batch.grant, 0);
}
void written(PipeBatch& batch, ByteBudget& budget) { budget.try_resize(batch.grant, 0); }

template <class Stage>
awaitable<platform::FsResult<void>> write_batch(platform::WriteFile& file, Stage& stage) {
  if (batch_bytes(stage) == 0) co_return platform::FsResult<void>{};
  auto write = [&file, &stage] { return write_out(file, stage); };
  co_return co_await run_blocking(std::move(write));
}

void note_write(StreamOutcome& outcome, platform::FsResult<void> const& written) {
  if (!written && !outcome.write_error) outcome.write_error = upload_error(written.error());
}

// Fills a batch up to the size the last batch's rate asks for, and measures this one's rate.
template <class Stage>
awaitable<BatchEnd> fill_sized(RequestBody& body, Stage& stage, std::size_t& size, ByteBudget& budget) {
  stage.limit = size;
  auto const started = Clock::now();
  BatchEnd const end = co_await fill_batch(body, stage, budget);
  if (end == BatchEnd::full) size = batch_size_for(batch_bytes(stage), Clock::now() - started);
  co_return end;
}

// Two batches of either kind: the next one is read while the last one is written.
template <class Stage>
awaitable<void> pump(RequestBody& body, platform::WriteFile& file, Stage& first, Stage& second, std::size_t size,
                     ByteBudget& budget, StreamOutcome& outcome) {
  using namespace asio::experimental::awaitable_operators;
  Stage* current = &first;
  Stage* next = &second;
  BatchEnd end = co_await fill_sized(body, *current, size, budget);
  for (;;) {
    outcome.received += batch_bytes(*current);
    bool const writing = !outcome.write_error && batch_bytes(*current) > 0;
    if (end != BatchEnd::full) {
      if (writing) {
        auto const wrote = co_await write_batch(file, *current);
        note_write(outcome, wrote);
      }
      outcome.body_failed = end == BatchEnd::body_failed;
      co_return;
    }
    if (writing) {
      auto [wrote, next_end] = co_await (write_batch(file, *current) && fill_sized(body, *next, size, budget));
      note_write(outcome, wrote);
      end = next_end;
    } else {
      end = co_await fill_sized(body, *next, size, budget);
    }
    written(*current, budget);
    std::swap(current, next);
  }
}

}  // namespace

awaitable<StreamOutcome> stream_body_to_file(RequestBody& body, platform::WriteFile& file, ByteBudget& budget) {
  StreamOutcome outcome;
  // The first bytes tell the body's rate, which sizes the batches after them. Their memory is
  // the request's own, like a header's: a body that never comes takes nothing from the budget.
  Batch lead{kLeadBytes, std::make_unique_for_overwrite<char[]>(kLeadBytes), kLeadBytes};
  auto const started = Clock::now();
  BatchEnd const lead_end = co_await fill_batch(body, lead, budget);
  std::size_t const size = batch_size_for(lead.size, Clock::now() - started);
  outcome.received = lead.size;
  auto const wrote = co_await write_batch(file, lead);
  note_write(outcome, wrote);
  if (lead_end != BatchEnd::full) {
    outcome.body_failed = lead_end == BatchEnd::body_failed;
    co_return outcome;
  }
  lead = {};
  if (body.can_splice()) {
    // Out of descriptors, the body goes through memory.
    auto first = platform::BodyPipe::open(kSmallestBatch);
    auto second = platform::BodyPipe::open(kSmallestBatch);
    if (first && second) {
      PipeBatch a{size, std::move(*first), {}}, b{size, std::move(*second), {}};
      co_await pump(body, file, a, b, size, budget, outcome);
      co_return outcome;
    }
  }
  Batch a, b;
  co_await pump(body, file, a, b, size, budget, outcome);
  co_return outcome;
}

}  // namespace vt::server
