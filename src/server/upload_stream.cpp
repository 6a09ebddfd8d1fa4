#include "server/upload_stream.hpp"

#include "core/blocking.hpp"
#include "core/byte_budget.hpp"

#include <array>
#include <span>
#include <tuple>
#include <utility>

namespace vt::server {

namespace {

enum class BatchEnd { full, body_end, body_failed };

// Used when the buffer budget cannot spare two full batches: the upload goes on, in smaller writes.
constexpr std::size_t kSmallWriteBatch = 64 * 1024;

// A batch held in our memory: the path for bodies that must pass the HTTP parser (chunked
// transfer coding) or that are no socket's.
struct Batch {
  char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;
};

std::size_t batch_bytes(Batch const& batch) { return batch.size; }
std::size_t batch_bytes(platform::BodyPipe const& pipe) { return pipe.held(); }

awaitable<BatchEnd> fill_batch(RequestBody& body, Batch& batch) {
  batch.size = 0;
  while (batch.size < batch.capacity) {
    std::span<char> const room(batch.data + batch.size, batch.capacity - batch.size);
    auto n = co_await body.read_some(room);
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return BatchEnd::body_end;
    batch.size += *n;
  }
  co_return BatchEnd::full;
}

// A batch held in a pipe: socket to pipe to file, no copy in user space. Bytes of a batch that
// was not written (after a failed write) are dropped first.
awaitable<BatchEnd> fill_batch(RequestBody& body, platform::BodyPipe& pipe) {
  pipe.discard();
  while (pipe.held() < pipe.capacity()) {
    auto n = co_await body.splice_some(pipe, pipe.capacity() - pipe.held());
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return pipe.full() ? BatchEnd::full : BatchEnd::body_end;
  }
  co_return BatchEnd::full;
}

platform::FsResult<void> write_out(platform::WriteFile& file, Batch const& batch) {
  return file.write_all(std::span<char const>(batch.data, batch.size));
}

platform::FsResult<void> write_out(platform::WriteFile& file, platform::BodyPipe& pipe) { return pipe.drain_to(file); }

template <class Stage>
awaitable<platform::FsResult<void>> write_batch(platform::WriteFile& file, Stage& stage) {
  if (batch_bytes(stage) == 0) co_return platform::FsResult<void>{};
  auto write = [&file, &stage] { return write_out(file, stage); };
  co_return co_await run_blocking(std::move(write));
}

void note_write(StreamOutcome& outcome, platform::FsResult<void> const& written) {
  if (!written && !outcome.write_error) outcome.write_error = upload_error(written.error());
}

// Two batches of either kind: the next one is read while the last one is written.
template <class Stage>
awaitable<void> pump(RequestBody& body, platform::WriteFile& file, Stage& first, Stage& second,
                     StreamOutcome& outcome) {
  using namespace asio::experimental::awaitable_operators;
  Stage* current = &first;
  Stage* next = &second;
  BatchEnd end = co_await fill_batch(body, *current);
  for (;;) {
    outcome.received += batch_bytes(*current);
    bool const writing = !outcome.write_error && batch_bytes(*current) > 0;
    if (end != BatchEnd::full) {
      if (writing) {
        auto const written = co_await write_batch(file, *current);
        note_write(outcome, written);
      }
      outcome.body_failed = end == BatchEnd::body_failed;
      co_return;
    }
    if (writing) {
      auto [written, next_end] = co_await (write_batch(file, *current) && fill_batch(body, *next));
      note_write(outcome, written);
      end = next_end;
    } else {
      end = co_await fill_batch(body, *next);
    }
    std::swap(current, next);
  }
}

// Memory for both batches, drawn from the server's buffer budget (for pipes, the memory the
// kernel holds for them). While the budget is spent the upload waits here, before it reads any
// of the body (back-pressure on the client).
awaitable<ByteBudget::Grant> take_batch_grant() {
  auto& budget = *server_buffer_budget();
  auto grant = budget.try_acquire(2 * kUploadWriteBatch);
  if (!grant) grant = co_await budget.acquire(2 * kSmallWriteBatch);
  co_return grant;
}

}  // namespace

awaitable<StreamOutcome> stream_body_to_file(RequestBody& body, platform::WriteFile& file) {
  StreamOutcome outcome;
  // The batches' memory is taken once the body's first 4 KiB came: a body that never comes, or
  // trickles, holds none of it and takes none from the visitors' request headers.
  std::array<char, 4096> lead_bytes;
  Batch lead{lead_bytes.data(), lead_bytes.size()};
  BatchEnd const lead_end = co_await fill_batch(body, lead);
  outcome.received = lead.size;
  auto const written = co_await write_batch(file, lead);
  note_write(outcome, written);
  if (lead_end != BatchEnd::full) {
    outcome.body_failed = lead_end == BatchEnd::body_failed;
    co_return outcome;
  }
  ByteBudget::Grant const grant = co_await take_batch_grant();
  std::size_t const half = grant.bytes() / 2;
  if (body.can_splice()) {
    // Out of descriptors, the body goes through memory.
    auto first = platform::BodyPipe::open(half);
    auto second = platform::BodyPipe::open(half);
    if (first && second) {
      co_await pump(body, file, *first, *second, outcome);
      co_return outcome;
    }
  }
  auto const memory = std::make_unique_for_overwrite<char[]>(grant.bytes());
  Batch first{memory.get(), half}, second{memory.get() + half, half};
  co_await pump(body, file, first, second, outcome);
  co_return outcome;
}

}  // namespace vt::server
