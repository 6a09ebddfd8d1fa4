// Chunked uploads over real HTTP: the order of refusals, resuming after a mismatch, the end of an
// upload (complete, carried past its size, lost reservation), stale uploads with a moved clock,
// a cut-off chunk, and what a stop of the server leaves.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using namespace std::chrono_literals;

class ChunkUpload : public UploadServerTest {
 protected:
  RawResponse chunk(std::string const& target, std::string const& body) { return post(port(), target, body); }
  std::size_t open_uploads() { return chunk_table()->size(); }
  // The stored path as replies give it: relative to the shared folder.
  static std::string stored(std::string const& name) { return "_uploads/" + name; }
};

TEST_F(ChunkUpload, RefusalsComeInTheirOrderAndTouchNothing) {
  ASSERT_EQ(chunk(chunk_target("open-upload", 0, 10), "12345").status, 200);
  Files const before = files_below(tree.root());
  std::set<std::string> const entries_before = entries_below(tree.root());
  std::string const too_large = R"({"ok":false,"error":"too_large","maxBytes":2147483648})";
  struct Case {
    std::string method, query, headers, body;
    int status;
    std::string reply;
  };
  std::vector<Case> const cases = {
      {"GET", "name=con&total=0", "origin: https://elsewhere.example\r\n", "", 403,
       R"({"ok":false,"error":"cross_origin"})"},
      {"GET", "name=con&total=0", "", "", 411, R"({"ok":false,"error":"bad_chunk_length"})"},
      {"POST", "name=con&total=0", "", "", 411, R"({"ok":false,"error":"bad_chunk_length"})"},
      {"GET", "name=con&total=0", "content-length: 33554433\r\n", "", 411, R"({"ok":false,"error":"bad_chunk_length"})"},
      {"POST", "name=con&offset=9", "", "x", 413, too_large},
      {"POST", "name=con&total=0&offset=0", "", "x", 413, too_large},
      {"POST", "name=con&total=2147483649&offset=0", "", "x", 413, too_large},
      {"POST", "name=con&total=-1&offset=0", "", "x", 413, too_large},
      {"POST", "name=con&total=10", "", "x", 400, R"({"ok":false,"error":"bad_offset"})"},
      {"POST", "name=con&total=10&offset=11", "", "x", 400, R"({"ok":false,"error":"bad_offset"})"},
      {"POST", "name=con&total=10&offset=%2B-1", "", "x", 400, R"({"ok":false,"error":"bad_offset"})"},
      {"POST", "name=con&total=10&offset=0", "", "x", 400, R"({"ok":false,"error":"bad_upload_id"})"},
      {"POST", "name=con&total=10&offset=0&uploadId=short", "", "x", 400, R"({"ok":false,"error":"bad_upload_id"})"},
      {"POST", "name=con&total=10&offset=0&uploadId=open_upload", "", "x", 400,
       R"({"ok":false,"error":"bad_upload_id"})"},
      {"POST", "name=con&total=10&offset=5&uploadId=open-upload", "", "x", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "total=10&offset=5&uploadId=open-upload&path=a//b", "", "x", 400, R"({"ok":false,"error":"bad_name"})"},
      {"POST", "name=a.txt&total=10&offset=5&uploadId=open-upload&path=a//b", "", "x", 400,
       R"({"ok":false,"error":"bad_path"})"},
      {"POST", "name=a.txt&total=10&offset=5&uploadId=open-upload&path=a/" + std::string(256, 'p'), "", "x", 400,
       R"({"ok":false,"error":"bad_path"})"},
      // Refused once the table is consulted: still no folder made for them.
      {"POST", "name=a.txt&total=10&offset=5&uploadId=new-upload&path=fresh/sub", "", "x", 409,
       R"({"ok":false,"error":"offset_mismatch","received":0})"},
      {"POST", "name=a.txt&total=2&offset=0&uploadId=new-upload&path=fresh/sub", "", "xyz", 400,
       R"({"ok":false,"error":"incomplete"})"},
  };
  for (auto const& [method, query, headers, body, status, reply] : cases) {
    SCOPED_TRACE(method + " " + query + " " + headers);
    auto const got = request(port(), method, "/__upload-chunk?" + query, headers, body);
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.body, reply);
  }
  EXPECT_EQ(files_below(tree.root()), before);
  EXPECT_EQ(entries_below(tree.root()), entries_before);
  ASSERT_EQ(open_uploads(), 1u);
  EXPECT_EQ(chunk_table()->at("open-upload").received, 5u);
}

TEST_F(ChunkUpload, ResumesFromTheServersCountAfterAMismatch) {
  std::string const id = "u-resume-1";
  auto first = chunk(chunk_target(id, 4, 10, "my%20file.mp4", "my%20docs"), "bbbb");
  EXPECT_EQ(first.status, 409);
  EXPECT_EQ(first.body, R"({"ok":false,"error":"offset_mismatch","received":0})");
  EXPECT_EQ(open_uploads(), 0u);
  EXPECT_EQ(entries_below(uploads), std::set<std::string>{});

  EXPECT_EQ(chunk(chunk_target(id, 0, 10, "my%20file.mp4", "my%20docs"), "aaaa").body,
            R"({"ok":true,"received":4,"complete":false})");
  // The browser resends a chunk whose reply it lost: nothing is written twice.
  EXPECT_EQ(chunk(chunk_target(id, 0, 10, "my%20file.mp4", "my%20docs"), "aaaa").body,
            R"({"ok":false,"error":"offset_mismatch","received":4})");
  EXPECT_EQ(chunk(chunk_target(id, 4, 11, "my%20file.mp4", "my%20docs"), "bbbb").body,
            R"({"ok":false,"error":"offset_mismatch","received":4})");
  EXPECT_EQ(chunk(chunk_target(id, 4, 10, "my%20file.mp4", "my%20docs"), "bbbb").body,
            R"({"ok":true,"received":8,"complete":false})");
  auto const last = chunk(chunk_target(id, 8, 10, "my%20file.mp4", "/my%20docs/"), "cc");
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.body, R"({"ok":true,"complete":true,"received":10,"name":"my file.mp4","size":10,"path":")" +
                           stored("my docs/my file.mp4") + "\"}");
  EXPECT_EQ(files_below(uploads), (Files{{"my docs/my file.mp4", "aaaabbbbcc"}}));
  EXPECT_EQ(open_uploads(), 0u);
  EXPECT_EQ(server->state().stats->uploads, 1u);
  auto const notice = notices->try_recv();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "my file.mp4");
  EXPECT_EQ(notice->path, "_uploads/my docs/my file.mp4");
  EXPECT_EQ(notice->size, 10u);
  EXPECT_FALSE(notices->try_recv());
}

TEST_F(ChunkUpload, LargestChunkCompletesAtOnceAndNumbersTheName) {
  tree.file("share/_uploads/big.bin", "older upload");
  std::string const data = pattern_bytes(33'554'432);
  auto const reply = chunk(chunk_target("u-largest", 0, data.size()), data);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"complete":true,"received":33554432,"name":"big.bin","size":33554432,"path":")" +
                            stored("big (2).bin") + "\"}");
  EXPECT_TRUE(files_below(uploads).at("big (2).bin") == data);
}

// A chunk that shares an open upload's id but not its name, place or size belongs to another
// file: grafting its bytes onto this one would hand a visitor someone else's upload.
TEST_F(ChunkUpload, AChunkOfAnotherUploadIsRefusedAndChangesNothing) {
  ASSERT_EQ(chunk(chunk_target("u-owned-one", 0, 10, "mine.txt", "docs"), "abcd").status, 200);
  Files const before = files_below(tree.root());
  std::set<std::string> const entries_before = entries_below(tree.root());
  struct Case {
    std::string why, name, path;
    std::uint64_t total;
  };
  std::vector<Case> const cases = {
      {"another name", "theirs.txt", "docs", 10},
      {"another folder", "mine.txt", "elsewhere", 10},
      {"no folder", "mine.txt", "", 10},
      {"another size", "mine.txt", "docs", 11},
  };
  for (auto const& [why, name, path, total] : cases) {
    SCOPED_TRACE(why);
    auto const reply = chunk(chunk_target("u-owned-one", 4, total, name, path), "XXXXXX");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, R"({"ok":false,"error":"offset_mismatch","received":4})");
  }
  EXPECT_EQ(files_below(tree.root()), before);
  EXPECT_EQ(entries_below(tree.root()), entries_before);
  EXPECT_EQ(chunk_table()->at("u-owned-one").received, 4u);
  EXPECT_EQ(chunk(chunk_target("u-owned-one", 4, 10, "mine.txt", "docs"), "efghij").status, 200);
  EXPECT_EQ(files_below(uploads), (Files{{"docs/mine.txt", "abcdefghij"}}));
}

TEST_F(ChunkUpload, ChunkPastTheTotalEndsTheUpload) {
  tree.file("share/_uploads/keep.txt", "older");
  EXPECT_EQ(chunk(chunk_target("u-past-total", 0, 5), "abc").status, 200);
  EXPECT_EQ(files_below(uploads).size(), 4u);  // the reserved name, its marker and the part file
  auto const reply = chunk(chunk_target("u-past-total", 3, 5), "def");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"incomplete"})");
  EXPECT_EQ(open_uploads(), 0u);
  EXPECT_EQ(files_below(uploads), (Files{{"keep.txt", "older"}}));
  // The upload is over: its next chunk starts it again from 0.
  EXPECT_EQ(chunk(chunk_target("u-past-total", 3, 5), "de").body,
            R"({"ok":false,"error":"offset_mismatch","received":0})");
}

// A later chunk makes its upload's folder again when the owner removed it; the part file went with
// the folder, so the chunk is a failed write and the upload stays open as it was.
TEST_F(ChunkUpload, LaterChunkMakesAVanishedFolderAgain) {
  EXPECT_EQ(chunk(chunk_target("u-vanishing", 0, 10, "a.bin", "gone/deeper"), "abc").status, 200);
  fs::remove_all(uploads / "gone");
  auto const reply = chunk(chunk_target("u-vanishing", 3, 10, "a.bin", "gone/deeper"), "def");
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":false,"error":"write_failed",)")) << reply.body;
  EXPECT_TRUE(fs::is_directory(uploads / "gone/deeper"));
  EXPECT_EQ(chunk_table()->at("u-vanishing").received, 3u);
}

// A chunk goes to disk while it arrives (a chunk held whole in memory would let a hundred slow
// visitors pin gigabytes).
TEST_F(ChunkUpload, ChunkIsWrittenWhileItArrives) {
  std::string const data = pattern_bytes(6 * 1024 * 1024);
  std::size_t const first = 4 * 1024 * 1024;
  EXPECT_EQ(chunk(chunk_target("u-streamed", 0, data.size()), data.substr(0, 10)).status, 200);
  PieceClient client(port());
  client.send(post_head(chunk_target("u-streamed", 10, data.size()), first));
  client.send(data.substr(10, 3 * 1024 * 1024));
  auto const part_size = [&] {
    for (auto const& [name, content] : files_below(uploads))
      if (name.ends_with(".part")) return content.size();
    return std::size_t{0};
  };
  EXPECT_TRUE(eventually([&] { return part_size() >= 1024 * 1024; })) << "nothing written before the chunk ended";
  // The same place sent again meanwhile (a retry): it waits for the chunk in flight, then is
  // told the count, so nothing is written twice.
  auto again = std::async(std::launch::async, [&] { return chunk(chunk_target("u-streamed", 10, data.size()), "x"); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  client.send(data.substr(10 + 3 * 1024 * 1024, first - 3 * 1024 * 1024));
  EXPECT_EQ(client.response().body, R"({"ok":true,"received":4194314,"complete":false})");
  EXPECT_EQ(again.get().body, R"({"ok":false,"error":"offset_mismatch","received":4194314})");
  EXPECT_EQ(chunk(chunk_target("u-streamed", 10 + first, data.size()), data.substr(10 + first)).status, 200);
  EXPECT_TRUE(files_below(uploads) == (Files{{"big.bin", data}}));
}

TEST_F(ChunkUpload, LostReservationFailsTheRenameAndKeepsTheOwnersFile) {
  EXPECT_EQ(chunk(chunk_target("u-renamefail", 0, 6), "abc").status, 200);
  std::ofstream(uploads / "big.bin") << "owner";
  auto const reply = chunk(chunk_target("u-renamefail", 3, 6), "def");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"rename_failed"})");
  EXPECT_EQ(files_below(uploads), (Files{{"big.bin", "owner"}}));
  EXPECT_EQ(open_uploads(), 0u);
}

TEST_F(ChunkUpload, CutOffChunkChangesNothing) {
  EXPECT_EQ(chunk(chunk_target("u-cut-off", 0, 100), "0123456789").status, 200);
  Files const before = files_below(uploads);
  PieceClient client(port());
  client.send(post_head(chunk_target("u-cut-off", 10, 100), 50));
  client.send(std::string(20, 'x'));
  client.end_sending();
  auto const reply = client.response();
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"bad_chunk_length"})");
  EXPECT_EQ(files_below(uploads), before);
  EXPECT_EQ(chunk_table()->at("u-cut-off").received, 10u);
}

TEST_F(ChunkUpload, AnHourWithoutAChunkDropsTheUpload) {
  ClockSkew clock;
  EXPECT_EQ(chunk(chunk_target("u-goes-stale", 0, 6, "stale.bin"), "abc").status, 200);
  clock.advance(3599s);
  EXPECT_EQ(chunk(chunk_target("u-other-one", 0, 9, "other.bin"), "abc").status, 200);
  EXPECT_EQ(open_uploads(), 2u);

  clock.advance(1s);  // the first upload is now an hour old; the second is not
  EXPECT_EQ(chunk(chunk_target("u-other-one", 3, 9, "other.bin"), "def").status, 200);
  EXPECT_EQ(open_uploads(), 1u);
  Files const left = files_below(uploads);
  EXPECT_FALSE(left.count("stale.bin"));
  EXPECT_EQ(left.size(), 3u);  // other.bin's reservation, marker and part file

  auto const restart = chunk(chunk_target("u-goes-stale", 3, 6, "stale.bin"), "def");
  EXPECT_EQ(restart.body, R"({"ok":false,"error":"offset_mismatch","received":0})");
  EXPECT_EQ(chunk(chunk_target("u-goes-stale", 0, 6, "stale.bin"), "abcdef").status, 200);
  EXPECT_EQ(files_below(uploads).at("stale.bin"), "abcdef");
}

TEST_F(ChunkUpload, StopRemovesUnfinishedUploadsOnly) {
  tree.file("share/_uploads/kept.txt", "finished earlier");
  EXPECT_EQ(chunk(chunk_target("u-unfinished", 0, 6, "half.bin"), "abc").status, 200);
  EXPECT_EQ(chunk(chunk_target("u-owner-wrote", 0, 6, "claimed.bin"), "abc").status, 200);
  std::ofstream(uploads / "claimed.bin") << "owner";
  EXPECT_EQ(files_below(uploads).size(), 7u);
  server->stop();
  EXPECT_EQ(files_below(uploads), (Files{{"kept.txt", "finished earlier"}, {"claimed.bin", "owner"}}));
}

}  // namespace
}  // namespace vt::test
