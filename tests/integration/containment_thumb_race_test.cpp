// Thumbnails asked while a picture of the share, or the folder holding it, is swapped for a link to
// a picture outside, as fast as the kernel allows: no reply and no cache entry may ever show the
// outside picture. The two pictures differ in shape, so a thumbnail tells which one it was made from.
#include "integration/live_server.hpp"
#include "server/thumb/jpeg_encode.hpp"
#include "support/race.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

std::string flat_jpeg(std::uint32_t w, std::uint32_t h) {
  server::PixelBuffer<std::uint8_t> p{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 90)};
  return server::encode_thumbnail_jpeg(server::Picture(std::move(p))).value();
}

// Width and height from a baseline JPEG's SOF0 segment.
std::pair<int, int> jpeg_size(std::string_view jpeg) {
  std::size_t const sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos || sof + 9 > jpeg.size()) return {0, 0};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  return {at(sof + 7) * 256 + at(sof + 8), at(sof + 5) * 256 + at(sof + 6)};
}

// Inside pictures are wide, the outside one is tall.
bool is_outside(std::string_view jpeg) {
  auto const [w, h] = jpeg_size(jpeg);
  return h > w;
}

struct Tally {
  std::atomic<int> inside{0};
  std::atomic<int> leaked{0};
  int cached_outside = 0;
};

class ContainmentThumbRace : public ::testing::Test {
 protected:
  void SetUp() override {
    secret = fs::canonical(outside.file("secret.jpg", flat_jpeg(30, 60)));
  }

  // Exchanges `a` and `b` in a loop until the visitors are done, while they ask for `path` with
  // changing box sizes, so most requests miss the cache and decode.
  void race(fs::path const& a, fs::path const& b, std::string const& path) {
    LiveServer server(threads.io, config);
    SwapLoop swapper(a, b);
    run_visitors_until([&] { return tally.inside.load() > 0; }, 4, 600, [&](int v, int i) {
      std::string const target = "/__thumb?path=" + path + "&w=" + std::to_string(64 + (i * 4 + v) % 500);
      auto const r = request(server.port(), "GET", target);
      if (r.status == 200) (is_outside(r.body) ? tally.leaked : tally.inside).fetch_add(1);
    });
    EXPECT_GT(swapper.stop(), 100);  // the race really ran

    server.state().thumb_cache.for_each(
        [&](auto const&, auto const& bytes) { tally.cached_outside += is_outside(*bytes); });
  }

  TempTree outside;
  TempTree tree;
  fs::path secret;
  RaceThreads threads;
  server::ServerConfig config = threads.config(tree.root());
  Tally tally;
};

TEST_F(ContainmentThumbRace, APictureSwappedForALinkOutsideIsNeverShown) {
  tree.file("photo.jpg", flat_jpeg(60, 30));
  tree.link("swap.jpg", secret);
  race(tree.path("photo.jpg"), tree.path("swap.jpg"), "photo.jpg");
  EXPECT_EQ(tally.leaked.load(), 0);
  EXPECT_EQ(tally.cached_outside, 0);
  EXPECT_GT(tally.inside.load(), 0);  // the inner picture was shown between swaps
}

// Inside, "d" mirrors the secret's absolute path, so the same request names the inner picture
// while "d" is a folder and the secret while it is a link to "/".
TEST_F(ContainmentThumbRace, AFolderSwappedForALinkOutsideIsNeverFollowed) {
  std::string const mirrored = "d" + secret.string();
  tree.file(mirrored, flat_jpeg(60, 30));
  tree.link("swap", "/");
  race(tree.path("d"), tree.path("swap"), mirrored);
  EXPECT_EQ(tally.leaked.load(), 0);
  EXPECT_EQ(tally.cached_outside, 0);
  EXPECT_GT(tally.inside.load(), 0);
}

}  // namespace
}  // namespace vt::test
