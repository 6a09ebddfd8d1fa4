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

// A batch holds about this long of the body at the rate its last batch came, between the two
// sizes: memory follows what the upload really receives, so a trickling body holds little and a
// fast one writes in large batches.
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
// transfer coding) or that are no socket's.
struct Batch {
  std::unique_ptr<char[]> memory;
  std::size_t capacity = 0;
  std::size_t size = 0;

  std::size_t held() const { return capacity; }
  void resize(std::size_t bytes) {
    if (bytes == capacity) return;
    memory = std::make_unique_for_overwrite<char[]>(bytes);
    capacity = bytes;
  }
};

// A batch held in a pipe: socket to pipe to file, no copy in user space. The kernel holds the
// pipe's pages, which count against the budget as the batch's memory.
struct PipeBatch {
  platform::BodyPipe pipe;
  std::size_t held() const { return pipe.capacity(); }
  void resize(std::size_t bytes) { pipe.resize(bytes); }
};

std::size_t batch_bytes(Batch const& batch) { return batch.size; }
std::size_t batch_bytes(PipeBatch const& batch) { return batch.pipe.held(); }

awaitable<BatchEnd> fill_batch(RequestBody& body, Batch& batch) {
  batch.size = 0;
  while (batch.size < batch.capacity) {
    std::span<char> const room(batch.memory.get() + batch.size, batch.capacity - batch.size);
    auto n = co_await body.read_some(room);
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return BatchEnd::body_end;
    batch.size += *n;
  }
  co_return BatchEnd::full;
}

// Bytes of a batch that was not written (after a failed write) are dropped first.
awaitable<BatchEnd> fill_batch(RequestBody& body, PipeBatch& batch) {
  auto& pipe = batch.pipe;
  pipe.discard();
  while (pipe.held() < pipe.capacity()) {
    auto n = co_await body.splice_some(pipe, pipe.capacity() - pipe.held());
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return pipe.full() ? BatchEnd::full : BatchEnd::body_end;
  }
  co_return BatchEnd::full;
}

platform::FsResult<void> write_out(platform::WriteFile& file, Batch const& batch) {
  return file.write_all(std::span<char const>(batch.memory.get(), batch.size));
}

platform::FsResult<void> write_out(platform::WriteFile& file, PipeBatch& batch) { return batch.pipe.drain_to(file); }

template <class Stage>
awaitable<platform::FsResult<void>> write_batch(platform::WriteFile& file, Stage& stage) {
  if (batch_bytes(stage) == 0) co_return platform::FsResult<void>{};
  auto write = [&file, &stage] { return write_out(file, stage); };
  co_return co_await run_blocking(std::move(write));
}

void note_write(StreamOutcome& outcome, platform::FsResult<void> const& written) {
  if (!written && !outcome.write_error) outcome.write_error = upload_error(written.error());
}

// The two batches of an upload and the grant that pays for them: before a batch is filled it
// takes the size the body's last rate asks for, when the budget can spare it without waiting.
// Growing never waits (the upload goes on with what it has); shrinking gives bytes back at once.
template <class Stage>
class Batches {
 public:
  Batches(Stage first, Stage second, ByteBudget::Grant grant)
      : stages_{std::move(first), std::move(second)}, grant_(std::move(grant)) {}

  Stage& stage(int i) { return stages_[i]; }

  // Makes stage `i` take `wanted` bytes, or keep what it has when the budget cannot spare more.
  void size_for(int i, std::size_t wanted) {
    auto& budget = *bulk_buffer_budget();
    Stage& stage = stages_[i];
    std::size_t const other = stages_[1 - i].held();
    if (wanted + other > grant_.bytes() && !budget.try_resize(grant_, wanted + other))
      wanted = std::max(stage.held(), kSmallestBatch);
    stage.resize(wanted);
    // What both hold now, never less than the smallest two that the upload waited for.
    budget.try_resize(grant_, std::max(stage.held() + other, 2 * kSmallestBatch));
  }

 private:
  std::array<Stage, 2> stages_;
  ByteBudget::Grant grant_;
};

// Fills stage `i` at the size the last batch's rate asks for, and measures this one's rate.
template <class Stage>
awaitable<BatchEnd> fill_sized(RequestBody& body, Batches<Stage>& batches, int i, std::size_t& size) {
  batches.size_for(i, size);
  auto const started = Clock::now();
  BatchEnd const end = co_await fill_batch(body, batches.stage(i));
  if (end == BatchEnd::full) size = batch_size_for(batch_bytes(batches.stage(i)), Clock::now() - started);
  co_return end;
}

// Two batches of either kind: the next one is read while the last one is written.
template <class Stage>
awaitable<void> pump(RequestBody& body, platform::WriteFile& file, Batches<Stage>& batches, std::size_t size,
                     StreamOutcome& outcome) {
  using namespace asio::experimental::awaitable_operators;
  int current = 0;
  BatchEnd end = co_await fill_sized(body, batches, current, size);
  for (;;) {
    Stage& stage = batches.stage(current);
    outcome.received += batch_bytes(stage);
    bool const writing = !outcome.write_error && batch_bytes(stage) > 0;
    if (end != BatchEnd::full) {
      if (writing) note_write(outcome, co_await write_batch(file, stage));
      outcome.body_failed = end == BatchEnd::body_failed;
      co_return;
    }
    if (writing) {
      auto [written, next_end] = co_await (write_batch(file, stage) && fill_sized(body, batches, 1 - current, size));
      note_write(outcome, written);
      end = next_end;
    } else {
      end = co_await fill_sized(body, batches, 1 - current, size);
    }
    current = 1 - current;
  }
}

// The smallest two batches, drawn from the bulk budget. While it is spent the upload waits here,
// before it reads more of the body (back-pressure on the client); request headers draw from
// another budget and never wait for this one.
awaitable<ByteBudget::Grant> take_batch_grant() {
  auto& budget = *bulk_buffer_budget();
  auto grant = budget.try_acquire(2 * kSmallestBatch);
  if (!grant) grant = co_await budget.acquire(2 * kSmallestBatch);
  co_return grant;
}

}  // namespace

awaitable<StreamOutcome> stream_body_to_file(RequestBody& body, platform::WriteFile& file) {
  StreamOutcome outcome;
  // The batches' memory is taken once the body's first 4 KiB came, at the size their rate asks
  // for: a body that never comes, or trickles, holds little of it.
  Batch lead{std::make_unique_for_overwrite<char[]>(kLeadBytes), kLeadBytes};
  auto const started = Clock::now();
  BatchEnd const lead_end = co_await fill_batch(body, lead);
  std::size_t const size = batch_size_for(lead.size, Clock::now() - started);
  outcome.received = lead.size;
  note_write(outcome, co_await write_batch(file, lead));
  if (lead_end != BatchEnd::full) {
    outcome.body_failed = lead_end == BatchEnd::body_failed;
    co_return outcome;
  }
  lead = {};
  ByteBudget::Grant grant = co_await take_batch_grant();
  if (body.can_splice()) {
    // Out of descriptors, the body goes through memory.
    auto first = platform::BodyPipe::open(kSmallestBatch);
    auto second = platform::BodyPipe::open(kSmallestBatch);
    if (first && second) {
      Batches<PipeBatch> batches(PipeBatch{std::move(*first)}, PipeBatch{std::move(*second)}, std::move(grant));
      co_await pump(body, file, batches, size, outcome);
      co_return outcome;
    }
  }
  Batches<Batch> batches(Batch{}, Batch{}, std::move(grant));
  co_await pump(body, file, batches, size, outcome);
  co_return outcome;
}

}  // namespace vt::server
