// An upload body streamed to its part file, through memory or through pipes: every byte lands
// once and in order whatever sizes the body comes in, a body that breaks off keeps what came,
// after a failed write the rest is still read so the visitor gets the reply, and uploads that
// share a small budget never wait for each other.
#include "server/upload/upload_stream.hpp"
#include "stable_link/run_task.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vt::server {
namespace {

using test::run_task;

constexpr std::size_t KiB = 1024, MiB = 1024 * 1024;
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 997 + seed) & 0xff);
  return s;
}

// Hands the body over in pieces of the given sizes, in turn, into memory or into a pipe; at
// `fails_at` bytes the connection "drops".
class PiecesBody final : public RequestBody {
 public:
  PiecesBody(std::string data, std::vector<std::size_t> pieces, bool spliced, std::size_t fails_at = kNever)
      : data_(std::move(data)), pieces_(std::move(pieces)), spliced_(spliced), fails_at_(fails_at) {}

  awaitable<Result<std::size_t>> read_some(std::span<char> out) override {
    std::size_t const n = next(out.size());
    if (n == kNever) co_return fail("connection dropped");
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  bool can_splice() const override { return spliced_; }
  awaitable<Result<std::size_t>> splice_some(platform::BodyPipe& pipe, std::size_t max) override {
    std::size_t const n = next(max);
    if (n == kNever) co_return fail("connection dropped");
    auto taken = pipe.fill_from_memory(std::string_view(data_).substr(pos_, n));
    if (!taken) co_return fail(taken.error().message());
    pos_ += *taken;
    co_return *taken;
  }

 private:
  std::size_t next(std::size_t room) {
    if (pos_ == fails_at_) return kNever;
    std::size_t const piece = pieces_[turn_++ % pieces_.size()];
    return std::min({room, piece, data_.size() - pos_, fails_at_ - pos_});
  }

  std::string data_;
  std::vector<std::size_t> pieces_;
  bool spliced_;
  std::size_t fails_at_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

struct Stored {
  StreamOutcome outcome;
  std::string content;
};

Stored stream_into_file(PiecesBody& body, std::filesystem::path const& path) {
  auto file = platform::WriteFile::create_new(path);
  EXPECT_TRUE(file);
  Stored stored{run_task(stream_body_to_file(body, *file, *bulk_buffer_budget())), {}};
  EXPECT_TRUE(file->close());
  stored.content = test::read_file(path);
  return stored;
}

// Sizes around the pipe's page and capacity and the write batch, in odd and whole pieces.
TEST(UploadStream, EveryByteLandsOnceWhateverThePieces) {
  test::TempTree tree;
  std::vector<std::size_t> const sizes = {0,        1,       4095,    4096,        4097,        64 * KiB - 1,
                                          64 * KiB, 1 * MiB - 1, 1 * MiB, 1 * MiB + 1, 2 * MiB + 1, 3 * MiB + 17};
  std::vector<std::vector<std::size_t>> const piece_runs = {{1, 7, 4093, 65537}, {1 * MiB + 3}};
  int round = 0;
  for (bool const spliced : {false, true})
    for (std::size_t const size : sizes)
      for (auto const& pieces : piece_runs) {
        SCOPED_TRACE(std::string(spliced ? "pipes" : "memory") + ", " + std::to_string(size) + " bytes, first piece " +
                     std::to_string(pieces.front()));
        std::string const data = pattern(size, static_cast<unsigned>(++round));
        PiecesBody body(data, pieces, spliced);
        auto const stored = stream_into_file(body, tree.path("out-" + std::to_string(round)));
        EXPECT_EQ(stored.outcome.received, size);
        EXPECT_FALSE(stored.outcome.body_failed);
        EXPECT_FALSE(stored.outcome.write_error);
        EXPECT_TRUE(stored.content == data) << "stored " << stored.content.size() << " bytes";
      }
}

TEST(UploadStream, ABodyThatBreaksOffKeepsWhatCame) {
  test::TempTree tree;
  std::string const data = pattern(3 * MiB, 5);
  int round = 0;
  for (bool const spliced : {false, true})
    for (std::size_t const cut : {std::size_t{0}, std::size_t{1}, 1 * MiB - 1, 1 * MiB, 1 * MiB + 1, 2 * MiB + 5}) {
      SCOPED_TRACE(std::string(spliced ? "pipes" : "memory") + ", cut at " + std::to_string(cut));
      PiecesBody body(data, {4093, 70001}, spliced, cut);
      auto const stored = stream_into_file(body, tree.path("cut-" + std::to_string(++round)));
      EXPECT_TRUE(stored.outcome.body_failed);
      EXPECT_EQ(stored.outcome.received, cut);
      EXPECT_TRUE(stored.content == data.substr(0, cut)) << "stored " << stored.content.size() << " bytes";
    }
}

// /dev/full refuses every write (the pipe's kernel copy included): the first failure is kept,
// nothing more is written, and the body is still read to its end.
TEST(UploadStream, AfterAFailedWriteTheRestOfTheBodyIsStillRead) {
  for (bool const spliced : {false, true}) {
    SCOPED_TRACE(spliced ? "pipes" : "memory");
    auto file = platform::WriteFile::open_append("/dev/full");
    ASSERT_TRUE(file);
    PiecesBody body(pattern(3 * MiB + 9, 7), {65537, 3}, spliced);
    StreamOutcome const outcome = run_task(stream_body_to_file(body, *file, *bulk_buffer_budget()));
    ASSERT_TRUE(outcome.write_error);
    EXPECT_FALSE(outcome.write_error->text.empty());
    EXPECT_FALSE(outcome.body_failed);
    EXPECT_EQ(outcome.received, 3 * MiB + 9);
  }
}

// Two uploads share a budget that holds one small batch. Each waits for room only while it holds
// none: one that waited for its next batch's room while its last batch held a grant would wait
// for itself, or for the other doing the same, for ever. Both land whole, and neither ever took more than the
// budget had.
TEST(UploadStream, UploadsSharingASmallBudgetBothLandWhole) {
  test::TempTree tree;
  for (bool const spliced : {false, true}) {
    SCOPED_TRACE(spliced ? "pipes" : "memory");
    auto const budget = ByteBudget::create(16 * KiB);
    asio::io_context io;
    struct Upload {
      std::string data;
      std::optional<PiecesBody> body;
      std::optional<platform::WriteFile> file;
      std::optional<StreamOutcome> outcome;
    };
    std::array<Upload, 2> uploads;
    for (unsigned i = 0; i < uploads.size(); ++i) {
      auto& u = uploads[i];
      u.data = pattern(2 * MiB + 3 * i + 1, 11 + i);
      u.body.emplace(u.data, std::vector<std::size_t>{4093, 65537}, spliced);
      auto file = platform::WriteFile::create_new(tree.path("shared-" + std::to_string(spliced) + std::to_string(i)));
      ASSERT_TRUE(file);
      u.file.emplace(std::move(*file));
      asio::co_spawn(io, stream_body_to_file(*u.body, *u.file, *budget),
                     [&u](std::exception_ptr e, StreamOutcome outcome) {
                       if (e) std::rethrow_exception(e);
                       u.outcome = outcome;
                     });
    }
    io.run_for(std::chrono::minutes(1));  // ends at once when both are done; a deadlock waits it out
    for (unsigned i = 0; i < uploads.size(); ++i) {
      SCOPED_TRACE("upload " + std::to_string(i));
      auto& u = uploads[i];
      ASSERT_TRUE(u.outcome) << "the upload never ended";
      EXPECT_EQ(u.outcome->received, u.data.size());
      EXPECT_FALSE(u.outcome->body_failed);
      EXPECT_FALSE(u.outcome->write_error);
      EXPECT_TRUE(u.file->close());
      EXPECT_TRUE(test::read_file(tree.path("shared-" + std::to_string(spliced) + std::to_string(i))) == u.data);
    }
    EXPECT_GT(budget->peak(), 0u);
    EXPECT_LE(budget->peak(), budget->capacity());
    EXPECT_EQ(budget->in_use(), 0u);
  }
}

}  // namespace
}  // namespace vt::server
