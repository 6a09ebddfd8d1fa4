// "/__thumb" over real HTTP: the refusals in the order the route checks them, the box sizes,
// reply headers and HEAD, the cache keyed by path, box and modification second, and a FIFO
// named like a picture that must be refused instead of blocking a worker.
#include "integration/big_picture.hpp"
#include "integration/live_server.hpp"
#include "server/thumb/jpeg_encode.hpp"
#include "server/thumb/thumb_route.hpp"
#include "support/eventually.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using server::ServerConfig;

std::string jpeg_picture(std::uint32_t w, std::uint32_t h, int seed = 0) {
  server::PixelBuffer<std::uint8_t> p{w, h, 3, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      p.samples.insert(p.samples.end(), {std::uint8_t(x + seed), std::uint8_t(y * 3), std::uint8_t((x ^ y) + seed)});
  return server::encode_thumbnail_jpeg(server::Picture(std::move(p))).value();
}

// Width and height from a baseline JPEG's SOF0 segment.
std::pair<int, int> jpeg_size(std::string const& jpeg) {
  std::size_t const sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos || sof + 9 > jpeg.size()) return {0, 0};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  return {at(sof + 7) * 256 + at(sof + 8), at(sof + 5) * 256 + at(sof + 6)};
}

void set_mtime(fs::path const& file, std::int64_t seconds) {
  auto const t = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(t));
}

class ThumbRouteHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("photo.jpg", jpeg_picture(400, 300));
    tree.file("wide.jpg", jpeg_picture(100, 50));
    tree.file("UPPER.JPG", jpeg_picture(30, 60));
    tree.file("jpg", jpeg_picture(8, 8));
    tree.file("notes.txt", jpeg_picture(8, 8));
    tree.file("png-inside.jpg", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    tree.file("empty.png", "");
    tree.folder("folder.jpg");
    tree.file("sub/inner.jpg", jpeg_picture(20, 20));
  }
  std::uint16_t serve(ServerConfig config = {}) {
    config.folder = tree.root();
    server.emplace(io, std::move(config));
    return server->port();
  }
  RawResponse get(std::string const& target) { return request(server->port(), "GET", target); }
  // For requests queued behind many decodes: waits longer than `get`.
  RawResponse get_patiently(std::string const& target) {
    std::string const raw = "GET " + target + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n";
    return parse_response(send_raw(server->port(), raw, std::chrono::minutes(3)));
  }
  std::size_t cached() { return server->state().thumb_cache.size(); }
  ByteBudget const& memory() { return *server->state().thumb_memory; }

  IoThreads io;
  TempTree tree;
  TempTree outside;
  std::optional<LiveServer> server;
};

// This process's descriptors open on `file`.
unsigned descriptors_of(fs::path const& file) {
  unsigned n = 0;
  std::error_code ec;
  for (auto const& fd : fs::directory_iterator("/proc/self/fd", ec)) n += fs::read_symlink(fd.path(), ec) == file;
  return n;
}

std::size_t answered(std::vector<std::future<RawResponse>> const& replies) {
  return std::count_if(replies.begin(), replies.end(), [](auto const& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

void expect_refused(RawResponse const& r, std::string const& text = "Preview unavailable.") {
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(r.body == text) << (r.status == 200 ? std::string("a JPEG") : r.body);
}

TEST_F(ThumbRouteHttp, EveryRefusalIsTheSame404) {
  tree.link("escape.jpg", outside.file("secret.jpg", jpeg_picture(8, 8)));
  serve();
  for (char const* target : {
           "/__thumb",                             // no path member
           "/__thumb?path",                        // a member without "="
           "/__thumb?path=",                       // empty
           "/__thumb?path=/",                      // the shared folder itself
           "/__thumb?path=%2F%2F",
           "/__thumb?path=..%2Fphoto.jpg",         // outside: 404, not the 403 of plain paths
           "/__thumb?path=sub%5C..%5Cphoto.jpg",   // backslash
           "/__thumb?path=escape.jpg",             // a link leading out of the share
           "/__thumb?path=missing.jpg",
           "/__thumb?path=folder.jpg",
           "/__thumb?path=sub",
           "/__thumb?path=jpg",                    // no extension
           "/__thumb?path=notes.txt",              // a JPEG under another extension
           "/__thumb?path=png-inside.jpg",         // content not sniffed: fails as JPEG
           "/__thumb?path=empty.png",
       }) {
    SCOPED_TRACE(target);
    expect_refused(get(target));
  }
  expect_refused(get("/__thumb?path=missing.jpg&lang=de"), "Vorschau nicht verfügbar.");
  EXPECT_EQ(cached(), 0u);  // failures are never cached
}

TEST_F(ThumbRouteHttp, WebsiteModeHasNoPreviews) {
  ServerConfig c;
  c.website = true;
  serve(c);
  expect_refused(get("/__thumb?path=photo.jpg"));
  expect_refused(get("/__thumb?path=photo.jpg&w=64"));
}

TEST_F(ThumbRouteHttp, PictureFitsTheRequestedBox) {
  serve();
  struct Case {
    char const* target;
    int w, h;
  };
  Case const cases[] = {
      {"/__thumb?path=photo.jpg", 320, 240},
      {"/__thumb?path=photo.jpg&w=", 320, 240},
      {"/__thumb?path=photo.jpg&w=abc", 320, 240},
      {"/__thumb?path=photo.jpg&w=-5", 320, 240},
      {"/__thumb?path=photo.jpg&w=0", 64, 48},
      {"/__thumb?path=photo.jpg&w=64", 64, 48},
      {"/__thumb?path=photo.jpg&w=%2B200", 200, 150},
      {"/__thumb?path=photo.jpg&w=641", 640, 480},
      {"/__thumb?path=photo.jpg&w=4294967296", 320, 240},
      {"/__thumb?path=wide.jpg&w=320", 320, 160},  // enlarged
      {"/__thumb?path=UPPER.JPG&w=64", 32, 64},    // the extension is lower-cased
      {"/__thumb?path=sub%2Finner.jpg&w=100", 100, 100},
  };
  for (auto const& [target, w, h] : cases) {
    SCOPED_TRACE(target);
    auto const r = get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(jpeg_size(r.body), std::make_pair(w, h));
  }
}

TEST_F(ThumbRouteHttp, HeadersInOrderAndHeadFillsTheCache) {
  serve();
  std::string const raw_head = send_raw(server->port(),
                                        "HEAD /__thumb?path=photo.jpg&w=64 HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
  ASSERT_EQ(raw_head.substr(raw_head.size() - 4), "\r\n\r\n");  // no body at all
  auto const head = parse_response(raw_head, true);
  EXPECT_EQ(cached(), 1u);

  auto const r = get("/__thumb?path=photo.jpg&w=64");
  ASSERT_EQ(r.status, 200);
  ASSERT_GE(r.headers.size(), 5u);
  std::vector<std::pair<std::string, std::string>> const first_five(r.headers.begin(), r.headers.begin() + 5);
  std::vector<std::pair<std::string, std::string>> const expected = {
      {"content-type", "image/jpeg"},
      {"content-length", std::to_string(r.body.size())},
      {"cache-control", "public, max-age=300"},
      {"x-content-type-options", "nosniff"},
      {"x-robots-tag", "noindex, nofollow"},
  };
  EXPECT_EQ(first_five, expected);
  EXPECT_EQ(head.header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(cached(), 1u);
}

TEST_F(ThumbRouteHttp, SlashesAroundThePathGiveTheSameEntry) {
  serve();
  auto const a = get("/__thumb?path=photo.jpg&w=64");
  auto const b = get("/__thumb?path=%2Fphoto.jpg&w=64");
  auto const c = get("/__thumb?path=photo.jpg%2F%2F&w=64");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == b.body);
  EXPECT_TRUE(a.body == c.body);
  EXPECT_EQ(cached(), 1u);
  get("/__thumb?path=photo.jpg&w=65");
  EXPECT_EQ(cached(), 2u);  // another box is another entry
}

// A hit never reads the picture again; a new modification second is a new key.
TEST_F(ThumbRouteHttp, CacheServesUntilTheModificationSecondChanges) {
  fs::path const photo = tree.path("photo.jpg");
  set_mtime(photo, 1700000000);
  serve();
  auto const first = get("/__thumb?path=photo.jpg&w=64");
  ASSERT_EQ(first.status, 200);

  tree.file("photo.jpg", "no longer a picture");
  set_mtime(photo, 1700000000);
  auto const hit = get("/__thumb?path=photo.jpg&w=64");
  EXPECT_EQ(hit.status, 200);
  EXPECT_TRUE(hit.body == first.body);

  set_mtime(photo, 1700000001);
  expect_refused(get("/__thumb?path=photo.jpg&w=64"));

  tree.file("photo.jpg", jpeg_picture(400, 300, 99));
  set_mtime(photo, 1700000002);
  auto const fresh = get("/__thumb?path=photo.jpg&w=64");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_TRUE(fresh.body != first.body);
  EXPECT_EQ(cached(), 2u);
}

// Opening a FIFO for reading waits for a writer: it must be refused at both layers, never waited
// on. A reader that waits is let go by writers only once the test has given up on it, so that
// the fault fails the test instead of hanging it.
TEST_F(ThumbRouteHttp, FifoNamedLikeAPictureIsRefusedWithoutHanging) {
  fs::path const fifo = tree.path("photo-fifo.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  serve();
  auto refused = std::async(std::launch::async, [&] {
    auto const reply = get_patiently("/__thumb?path=photo-fifo.jpg");
    auto const opened = platform::File::open_read(fifo);
    return std::pair{reply, opened && !server::make_thumbnail(*opened, server::ImageFormat::jpeg, 64)};
  });
  // A hang guard only: a reader that waits for a writer never returns by itself.
  bool const waited = refused.wait_for(std::chrono::minutes(2)) != std::future_status::ready;
  while (refused.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  EXPECT_FALSE(waited) << "a reader waited for a writer";
  auto const [reply, refused_here] = refused.get();
  expect_refused(reply);
  EXPECT_TRUE(refused_here) << "opened and decoded in the process";
}

TEST_F(ThumbRouteHttp, ConcurrentRequestsAllSucceed) {
  for (int i = 0; i < 12; ++i) tree.file("many/p" + std::to_string(i) + ".jpg", jpeg_picture(120, 90, i));
  serve();
  std::vector<std::future<RawResponse>> replies;
  for (int i = 0; i < 24; ++i)
    replies.push_back(std::async(std::launch::async, [this, i] {
      return get("/__thumb?path=many%2Fp" + std::to_string(i % 12) + ".jpg&w=64");
    }));
  for (auto& f : replies) {
    auto const r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(jpeg_size(r.body), std::make_pair(64, 48));
  }
  EXPECT_EQ(cached(), 12u);
}

// Pictures that are tiny on disk and huge decoded, asked for by many visitors at once: decodes
// share one memory budget (here room for one picture at a time), every request waits its turn
// for as long as its visitor does and gets its thumbnail, however long the queue, and listings
// and downloads are answered meanwhile, never queued behind them.
TEST_F(ThumbRouteHttp, BigPicturesShareMemoryAndNeverHoldUpFileWork) {
  constexpr std::size_t kDecoded = 2500 * 2500;
  write_blank_grey_png(tree.path("big.png"), 2500, 2500);  // 6.25 MB decoded
  tree.file("file.bin", std::string(1 << 20, 'f'));
  ServerConfig config;
  config.thumb_limits.memory = 10'000'000;
  serve(config);
  // The test holds what leaves no room for a decode until it lets go, so the file work below is
  // asked while every picture waits, however slowly any step runs; too little to reach a
  // decode's need by itself, so the peak below still shows the decodes' own claims.
  auto held = server->state().thumb_memory->try_acquire(memory().capacity() - kDecoded + 1);
  ASSERT_TRUE(held);
  std::vector<std::future<RawResponse>> thumbs;
  for (int i = 0; i < 40; ++i)
    thumbs.push_back(std::async(std::launch::async, [this, i] {
      return get_patiently("/__thumb?path=big.png&w=" + std::to_string(64 + i));
    }));
  // Only jobs with a worker hold the picture open, not the requests waiting behind them: looked
  // at while the pictures queue, and while they are decoded one after another.
  fs::path const big = fs::canonical(tree.path("big.png"));
  unsigned most_open = 0;
  auto const look = [&] { most_open = std::max(most_open, descriptors_of(big)); };
  ASSERT_TRUE(eventually([&] {
    look();
    return memory().waiting() == thumbs.size();
  }));

  // Answered while the pictures queue: file work that waited behind them would never be.
  for (char const* target : {"/", "/file.bin", "/sub/", "/wide.jpg"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(target).status, 200);
  }
  EXPECT_EQ(answered(thumbs), 0u);
  held.release();
  while (answered(thumbs) < thumbs.size()) {
    look();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(most_open, 1u);
  EXPECT_LE(most_open, server::thumbnail_workers());
  for (auto& f : thumbs) EXPECT_EQ(f.get().status, 200);
  std::uint64_t const peak = server->state().thumb_memory->peak();
  EXPECT_GE(peak, kDecoded);
  EXPECT_LE(peak, 10'000'000u);
}

// Large pictures wait for the shared memory without holding a worker: a thumbnail that fits
// beside the one decoding is made at once, however many large ones wait, and every large one is
// still made in the end (its visitor waits).
TEST_F(ThumbRouteHttp, NormalThumbnailPassesLargeOnesWaitingForMemory) {
  write_blank_grey_png(tree.path("big.png"), 3000, 3000);  // 9 MB decoded
  ServerConfig config;
  config.thumb_limits.memory = 10'000'000;  // one large decode at a time; a small one fits beside
  serve(config);
  for (std::size_t const large : {8, 40}) {
    SCOPED_TRACE(large);
    // The test holds a large decode's memory in place of one, until it lets go: the large ones
    // cannot be made meanwhile, however slowly the small one's steps run.
    auto held = server->state().thumb_memory->try_acquire(9'000'000);
    ASSERT_TRUE(held);
    std::vector<std::future<RawResponse>> bigs;
    for (std::size_t i = 0; i < large; ++i)
      bigs.push_back(std::async(std::launch::async, [this, i, large] {
        return get_patiently("/__thumb?path=big.png&w=" + std::to_string(64 + large + i));
      }));
    ASSERT_TRUE(eventually([&] { return memory().waiting() == large; }));
    auto const normal = get("/__thumb?path=photo.jpg&w=" + std::to_string(100 + large));  // a miss each time
    EXPECT_EQ(normal.status, 200);
    EXPECT_EQ(answered(bigs), 0u);
    held.release();
    for (auto& f : bigs) EXPECT_EQ(f.get().status, 200);
  }
}

// A frame far larger than its 16 × 16 screen, coded as LZW runs: billions of pixels to decode
// for 1 KiB of canvas. Eight of them at once are clipped, or cut short by the work they may take,
// and leave the workers to an ordinary picture. Decoding either bomb in full takes minutes: a bomb
// clipped too late runs out of work and is refused, and one never cut short is decoded whole
// into a thumbnail, so the replies alone show which way each ended, however long it took.
TEST_F(ThumbRouteHttp, FrameBombsEndQuicklyAndHoldNoWorker) {
  write_gif_frame_bomb(tree.path("bomb.gif"), 16, 16, 65535, 65535);
  write_gif_frame_bomb(tree.path("bomb-interlaced.gif"), 16, 16, 65535, 65535, true);
  serve();
  std::vector<std::future<RawResponse>> bombs;
  for (int i = 0; i < 8; ++i)
    bombs.push_back(std::async(std::launch::async, [this, i] {
      return get_patiently(std::string("/__thumb?path=") + (i % 2 ? "bomb-interlaced.gif" : "bomb.gif") +
                           "&w=" + std::to_string(64 + i));
    }));
  // The bombs are with the workers (or already answered: they end quickly).
  ASSERT_TRUE(eventually([&] {
    return server::thumbnail_pool().running() >= std::min<std::size_t>(server::thumbnail_workers(), 8 - answered(bombs));
  }));
  EXPECT_EQ(get_patiently("/__thumb?path=photo.jpg&w=64").status, 200);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto const r = bombs[i].get();
    if (i % 2 == 0) {
      // Only the rows on the screen are decoded: the picture is the screen, in the frame's red.
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(jpeg_size(r.body), std::make_pair(64 + i, 64 + i));
    } else {
      // Interlaced rows on the screen lie all through the frame: it runs out of work first.
      expect_refused(r);
    }
  }
}

// A visitor who leaves while its request waits for memory gives up its place: the decodes
// queued for visitors who left are never made, so one who stays, queued behind them, is next.
TEST_F(ThumbRouteHttp, VisitorsWhoLeaveWhileQueuedGiveUpTheirPlace) {
  write_blank_grey_png(tree.path("big.png"), 5000, 5000);  // 25 MB decoded
  ServerConfig config;
  config.thumb_limits.memory = 40'000'000;  // one decode at a time
  serve(config);
  // The test holds the memory in place of a decode, for as long as it looks.
  auto held = server->state().thumb_memory->try_acquire(memory().capacity());
  ASSERT_TRUE(held);
  constexpr int kLeaving = 12;
  std::vector<asio::ip::tcp::socket> leaving;
  asio::io_context client;
  for (int i = 0; i < kLeaving; ++i) {
    auto& s = leaving.emplace_back(client);
    s.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    asio::write(s, asio::buffer("GET /__thumb?path=big.png&w=" + std::to_string(200 + i) +
                                " HTTP/1.1\r\nhost: x\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return memory().waiting() == kLeaving; }));
  auto stayed = std::async(std::launch::async, [this] { return get_patiently("/__thumb?path=big.png&w=300"); });
  ASSERT_TRUE(eventually([&] { return memory().waiting() == kLeaving + 1; }));
  leaving.clear();
  // Still no memory to be had: only leaving can take their waits away.
  EXPECT_TRUE(eventually([&] { return memory().waiting() == 1; })) << memory().waiting() << " wait";
  held.release();
  EXPECT_EQ(stayed.get().status, 200);
  EXPECT_EQ(cached(), 1u);
  EXPECT_EQ(memory().waiting(), 0u) << "a visitor who left still waits";
}

}  // namespace
}  // namespace vt::test
