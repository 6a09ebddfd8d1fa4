// A folder that uploads made goes again with the last upload to leave it unfinished, whichever of
// them made it and however they end: a failure, the stop. A folder that a stored upload put a
// file in stays, as does every folder the owner made.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char const* kNewFolder = "new/a";

class UploadFolders : public UploadServerTest {
 protected:
  std::size_t part_files() {
    std::size_t n = 0;
    for (std::string const& entry : entries_below(uploads)) n += entry.ends_with(".part");
    return n;
  }

  // A chunked upload with its first chunk stored; the call it gives sends a chunk past its size,
  // which ends the upload, and answers the status.
  std::function<unsigned()> open_chunked(std::string const& id) {
    EXPECT_EQ(post(port(), chunk_target(id, 0, 10, "c.bin", kNewFolder), "abc").status, 200);
    return [this, id] { return post(port(), chunk_target(id, 3, 10, "c.bin", kNewFolder), std::string(8, 'x')).status; };
  }

  // A whole upload whose body stalls after its files are made; the call it gives cuts the body
  // short and answers the status.
  std::function<unsigned()> open_whole() {
    std::size_t const before = part_files();
    auto client = std::make_shared<PieceClient>(port());
    client->send(post_head(std::string("/__upload?name=w.bin&path=") + kNewFolder, 100) + "the start");
    EXPECT_TRUE(eventually([&] { return part_files() == before + 1; }));
    return [client] {
      client->end_sending();
      return client->response().status;
    };
  }
};

TEST_F(UploadFolders, TheLastUnfinishedUploadToLeaveAFolderUploadsMadeRemovesIt) {
  tree.folder("share/_uploads/owners");
  std::set<std::string> const before = entries_below(uploads);
  enum class Kind { chunked, whole };
  enum class LastEnds { failing, at_the_stop };
  struct Case {
    char const* name;
    Kind maker;  // the one that makes the folder and fails first, while the other's files are in it
    LastEnds last;
  };
  Case const cases[] = {
      {"chunked makes it, whole fails last", Kind::chunked, LastEnds::failing},
      {"whole makes it, chunked fails last", Kind::whole, LastEnds::failing},
      {"chunked makes it, whole is stopped", Kind::chunked, LastEnds::at_the_stop},  // last: the server is gone
  };
  int next_id = 0;
  auto open = [&](Kind kind) { return kind == Kind::chunked ? open_chunked("u-folder-" + std::to_string(next_id++)) : open_whole(); };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto const maker_fails = open(c.maker);
    auto const other_fails = open(c.maker == Kind::chunked ? Kind::whole : Kind::chunked);
    EXPECT_EQ(maker_fails(), 400u);
    ASSERT_TRUE(fs::is_directory(uploads / kNewFolder)) << "the other upload's files are still in it";
    if (c.last == LastEnds::at_the_stop) server->stop(50ms);
    std::set<std::string> const after = entries_below(uploads);
    // Ended by the stop, the request itself is told so once its body ends.
    EXPECT_EQ(other_fails(), c.last == LastEnds::failing ? 400u : 503u);
    EXPECT_EQ(c.last == LastEnds::failing ? entries_below(uploads) : after, before);
  }
}

TEST_F(UploadFolders, AFolderAStoredUploadPutAFileInStays) {
  auto const maker_fails = open_chunked("u-folder-made");
  ASSERT_EQ(post(port(), std::string("/__upload?name=done.txt&path=") + kNewFolder, "done").status, 200);
  fs::remove(uploads / kNewFolder / "done.txt");  // the owner took the file away
  EXPECT_EQ(maker_fails(), 400u);
  EXPECT_TRUE(fs::is_directory(uploads / kNewFolder));
  EXPECT_EQ(entries_below(uploads / kNewFolder), std::set<std::string>{});
}

}  // namespace
}  // namespace vt::test
