// Uploads as on a kernel without lookups beneath a folder: whole and chunked uploads still land in
// the uploads folder and the folders below it, made as needed, and every link on the way, even
// one that stays inside, is refused as leading out.
#include "integration/live_server.hpp"
#include "integration/upload_client.hpp"
#include "support/race.hpp"
#include "support/no_beneath_lookup.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class UploadWithoutBeneathLookup : public UploadServerTest {
 protected:
  NoBeneathLookup no_lookup;

  // Two chunks: the first makes the upload's files, the second completes it.
  int chunked(std::string const& name, std::string const& path, std::string const& id) {
    std::string target = "/__upload-chunk?name=" + name + "&uploadId=" + id + "&total=6";
    if (!path.empty()) target += "&path=" + path;
    int const first = post(port(), target + "&offset=0", "abc").status;
    if (first != 200) return first;
    return post(port(), target + "&offset=3", "def").status;
  }
};

TEST_F(UploadWithoutBeneathLookup, WholeAndChunkedUploadsLandInTheirFolders) {
  tree.folder("share/_uploads/kept");
  EXPECT_EQ(post(port(), "/__upload?name=top.txt", "top").status, 200);
  EXPECT_EQ(post(port(), "/__upload?name=deep.txt&path=kept/new/deeper", "deep").status, 200);
  EXPECT_EQ(chunked("top-chunked.txt", "", "u-top-chunked"), 200);
  EXPECT_EQ(chunked("deep-chunked.txt", "kept/other", "u-deep-chunked"), 200);
  EXPECT_EQ(files_below(uploads), (Files{{"top.txt", "top"},
                                         {"kept/new/deeper/deep.txt", "deep"},
                                         {"top-chunked.txt", "abcdef"},
                                         {"kept/other/deep-chunked.txt", "abcdef"}}));
  // Nothing of ours is left beside the stored files.
  EXPECT_EQ(entries_below(uploads),
            (std::set<std::string>{"top.txt", "top-chunked.txt", "kept", "kept/new", "kept/new/deeper",
                                   "kept/new/deeper/deep.txt", "kept/other", "kept/other/deep-chunked.txt"}));
  EXPECT_EQ(server->state().stats->uploads, 4u);
}

TEST_F(UploadWithoutBeneathLookup, ALinkInsideTheUploadsFolderIsRefused) {
  tree.folder("share/_uploads/real");
  tree.link("share/_uploads/inner", "real");        // stays inside: followed only by the kernel's lookup
  tree.link("share/_uploads/real/deeper", "..");    // on the way, not first
  tree.link("share/_uploads/dangling", "missing");  // leads nowhere
  std::set<std::string> const before = entries_below(tree.path("share"));
  constexpr std::array<char const*, 4> paths = {"inner", "inner/new", "real/deeper/new", "dangling/new"};
  std::string const forbidden = R"({"ok":false,"error":"forbidden"})";
  int n = 0;
  for (char const* path : paths) {
    SCOPED_TRACE(path);
    auto const whole = post(port(), std::string("/__upload?name=a.txt&path=") + path, "whole");
    EXPECT_EQ(whole.status, 403);
    EXPECT_EQ(whole.body, forbidden);
    std::string const chunk_target = "/__upload-chunk?name=b.txt&total=6&offset=0&uploadId=u-link-" +
                                     std::to_string(n++) + "&path=" + path;
    auto const chunk = post(port(), chunk_target, "abc");
    EXPECT_EQ(chunk.status, 403);
    EXPECT_EQ(chunk.body, forbidden);
  }
  EXPECT_EQ(entries_below(tree.path("share")), before);
}

TEST_F(UploadWithoutBeneathLookup, AnUploadsFolderThatIsALinkIsRefused) {
  tree.folder("share/elsewhere");
  fs::remove(uploads);
  tree.link("share/_uploads", "elsewhere");  // inside the share, yet a link
  auto const reply = post(port(), "/__upload?name=a.txt", "whole");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"forbidden"})");
  EXPECT_EQ(entries_below(tree.path("share/elsewhere")), std::set<std::string>{});
}

// A folder swapped for a link to outside and back, as fast as the kernel allows, while uploads go
// into it: each is stored, or refused as leading out, never answered as a failure of the server.
TEST_F(UploadWithoutBeneathLookup, AFolderSwappedForALinkIsRefusedNeverAFailure) {
  TempTree outside;
  tree.folder("share/_uploads/usub");
  tree.link("share/_uploads/swap", outside.root().string());
  std::mutex mutex;
  std::map<int, int> statuses;
  {
    SwapLoop swap(uploads / "usub", uploads / "swap");
    std::vector<std::thread> visitors;
    for (int v = 0; v < 4; ++v)
      visitors.emplace_back([&, v] {
        for (int i = 0; i < 400; ++i) {
          std::string const name = "w" + std::to_string(v) + "-" + std::to_string(i) + ".txt";
          int const status = post(port(), "/__upload?name=" + name + "&path=usub", "whole").status;
          std::lock_guard lock(mutex);
          ++statuses[status];
        }
      });
    for (auto& t : visitors) t.join();
    EXPECT_GT(swap.stop(), 100);
  }
  EXPECT_GT(statuses[200], 0);
  EXPECT_GT(statuses[403], 0);
  statuses.erase(200);
  statuses.erase(403);
  EXPECT_EQ(statuses, (std::map<int, int>{}));
  EXPECT_EQ(entries_below(outside.root()), std::set<std::string>{});
}

}  // namespace
}  // namespace vt::test
