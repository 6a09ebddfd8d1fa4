#include "server/upload_stream.hpp"

#include "core/blocking.hpp"

#include <span>
#include <tuple>
#include <utility>

namespace vt::server {

namespace {

enum class BatchEnd { full, body_end, body_failed };

struct Batch {
  std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kUploadWriteBatch);
  std::size_t size = 0;
};

awaitable<BatchEnd> fill_batch(RequestBody& body, Batch& batch) {
  batch.size = 0;
  while (batch.size < kUploadWriteBatch) {
    std::span<char> const room(batch.data.get() + batch.size, kUploadWriteBatch - batch.size);
    auto n = co_await body.read_some(room);
    if (!n) co_return BatchEnd::body_failed;
    if (*n == 0) co_return BatchEnd::body_end;
    batch.size += *n;
  }
  co_return BatchEnd::full;
}

awaitable<platform::FsResult<void>> write_batch(platform::WriteFile& file, Batch const& batch) {
  if (batch.size == 0) co_return platform::FsResult<void>{};
  std::span<char const> const bytes(batch.data.get(), batch.size);
  auto write = [&file, bytes] { return file.write_all(bytes); };
  co_return co_await run_blocking(std::move(write));
}

void note_write(StreamOutcome& outcome, platform::FsResult<void> const& written) {
  if (!written && !outcome.write_error) outcome.write_error = upload_error(written.error());
}

}  // namespace

awaitable<StreamOutcome> stream_body_to_file(RequestBody& body, platform::WriteFile& file) {
  using namespace asio::experimental::awaitable_operators;
  StreamOutcome outcome;
  Batch current, next;
  BatchEnd end = co_await fill_batch(body, current);
  for (;;) {
    outcome.received += current.size;
    bool const writing = !outcome.write_error && current.size > 0;
    if (end != BatchEnd::full) {
      if (writing) note_write(outcome, co_await write_batch(file, current));
      outcome.body_failed = end == BatchEnd::body_failed;
      co_return outcome;
    }
    if (writing) {
      auto [written, next_end] = co_await (write_batch(file, current) && fill_batch(body, next));
      note_write(outcome, written);
      end = next_end;
    } else {
      end = co_await fill_batch(body, next);
    }
    std::swap(current, next);
  }
}

}  // namespace vt::server
