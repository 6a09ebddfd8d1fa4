#include "server/files/small_file_cache.hpp"

#include "support/settled_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace vt::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually_settled;
using test::TempTree;

constexpr auto kSettle = 20ms;

// Whether copies are kept in the temp folder the trees are made in (see copies_kept_beside).
bool copies_kept_in_temp_folder() {
  TempTree probe;
  return test::copies_kept_beside(probe.file("probe.txt", "x"));
}

// Opens the file, reads it whole after noting the time, and offers it, as a request does.
void read_and_offer(SmallFileCache& cache, fs::path const& path) {
  auto const read_after = std::chrono::system_clock::now();
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  std::string bytes(SmallFileCache::kMaxFileBytes + 1, '\0');
  auto const n = file->read_at(0, bytes);
  ASSERT_TRUE(n);
  bytes.resize(*n);
  cache.offer(path.native(), *file, bytes, read_after);
}

void rewrite_in_place(fs::path const& path, std::string const& bytes) {
  int const fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A kept copy is answered while the file at its path is the one it was read from, and never
// after any change: the change the copy would hide most easily is the first.
TEST(SmallFileCache, AKeptCopyIsAnsweredUntilTheFileChanges) {
  if (!copies_kept_in_temp_folder()) GTEST_SKIP() << test::kNoCopiesKept;
  struct Change {
    char const* what;
    std::function<void(TempTree const&, fs::path const&)> make;
  };
  Change const changes[] = {
      {"rewritten in place, same size", [](TempTree const&, fs::path const& p) { rewrite_in_place(p, "HELLO"); }},
      {"grown", [](TempTree const&, fs::path const& p) { rewrite_in_place(p, "hello!"); }},
      {"replaced by a rename",
       [](TempTree const& tree, fs::path const& p) { fs::rename(tree.file("other.txt", "HELLO"), p); }},
      {"removed", [](TempTree const&, fs::path const& p) { fs::remove(p); }},
      {"replaced by a link to the same bytes",
       [](TempTree const& tree, fs::path const& p) {
         fs::remove(p);
         fs::create_symlink(tree.file("outside/same.txt", "hello"), p);
       }},
      {"made unreadable", [](TempTree const&, fs::path const& p) { fs::permissions(p, fs::perms::none); }},
      {"its folder swapped for another with the same name in it",
       [](TempTree const& tree, fs::path const&) {
         tree.file("twin/a.txt", "hello");
         fs::rename(tree.path("share"), tree.path("old"));
         fs::rename(tree.path("twin"), tree.path("share"));
       }},
  };
  for (auto const& change : changes) {
    SCOPED_TRACE(change.what);
    TempTree tree;
    fs::path const path = tree.file("share/a.txt", "hello");
    SmallFileCache cache(kSettle);
    ASSERT_TRUE(eventually_settled(path, kSettle));
    read_and_offer(cache, path);
    auto const kept = cache.find(path.native());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, "hello");

    change.make(tree, path);
    EXPECT_FALSE(cache.find(path.native()));
    EXPECT_EQ(cache.bytes_held(), 0u) << "the stale copy is dropped";
  }
}

// A copy serves only for a while after the lookup that kept it; then the file is read and kept anew.
TEST(SmallFileCache, ACopyServesOnlyWhileFresh) {
  if (!copies_kept_in_temp_folder()) GTEST_SKIP() << test::kNoCopiesKept;
  TempTree tree;
  fs::path const path = tree.file("a.txt", "hello");
  constexpr auto kFresh = 50ms;
  SmallFileCache cache(kSettle, kFresh);
  ASSERT_TRUE(eventually_settled(path, kSettle));
  // Kept and looked up again within the window; a machine that paused longer between the two
  // steps tries again.
  std::shared_ptr<SmallFileCache::Entry const> kept;
  auto const kept_and_found = [&] {
    read_and_offer(cache, path);
    kept = cache.find(path.native());
    return kept != nullptr;
  };
  ASSERT_TRUE(test::eventually(kept_and_found));
  ASSERT_TRUE(test::eventually([&] { return std::chrono::steady_clock::now() - kept->kept_at > kFresh; }));
  EXPECT_FALSE(cache.find(path.native()));
  EXPECT_TRUE(test::eventually(kept_and_found));
  EXPECT_EQ(cache.bytes_held(), path.native().size() + 5) << "kept once";
}

// Only a whole small file that had settled before it was read is kept.
TEST(SmallFileCache, OnlyWholeSettledSmallFilesAreKept) {
  TempTree tree;
  fs::path const fresh = tree.file("fresh.txt", "just written");
  SmallFileCache strict(1h);
  read_and_offer(strict, fresh);
  EXPECT_FALSE(strict.find(fresh.native())) << "changed within the settle time";

  SmallFileCache cache(kSettle);
  fs::path const big = tree.file("big.bin", std::string(SmallFileCache::kMaxFileBytes + 1, 'x'));
  fs::path const part = tree.file("part.txt", "0123456789");
  ASSERT_TRUE(eventually_settled(big, kSettle));
  ASSERT_TRUE(eventually_settled(part, kSettle));
  read_and_offer(cache, big);
  EXPECT_FALSE(cache.find(big.native())) << "too big";
  auto file = platform::File::open_read(part);
  ASSERT_TRUE(file);
  cache.offer(part.native(), *file, "01234", std::chrono::system_clock::now());
  EXPECT_FALSE(cache.find(part.native())) << "not the whole file";
}

// However many files are offered, the copies stay within their bound, and the latest is kept.
TEST(SmallFileCache, CopiesStayWithinTheirBound) {
  if (!copies_kept_in_temp_folder()) GTEST_SKIP() << test::kNoCopiesKept;
  TempTree tree;
  SmallFileCache cache(kSettle);
  std::size_t const files = 2 * SmallFileCache::kMaxBytes / SmallFileCache::kMaxFileBytes;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < files; ++i)
    paths.push_back(tree.file("f" + std::to_string(i), std::string(SmallFileCache::kMaxFileBytes, 'a')));
  ASSERT_TRUE(eventually_settled(paths.back(), kSettle));
  for (auto const& path : paths) {
    read_and_offer(cache, path);
    ASSERT_TRUE(cache.find(path.native()));
    ASSERT_LE(cache.bytes_held(), SmallFileCache::kMaxBytes);
  }
  EXPECT_GT(cache.bytes_held(), SmallFileCache::kMaxBytes / 2);
}

}  // namespace
}  // namespace vt::server
