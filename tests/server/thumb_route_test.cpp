// The thumbnail route's pure steps (box size, path trimming, extension, key), its reply, the
// cache's clearing rule, and the modification time read for the key.
#include "server/thumb/thumb_route.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace vt::server {
namespace {

namespace fs = std::filesystem;

// The cases pin down the parse: one optional leading '+' and leading zeros are accepted, but
// spaces, signs other than '+', exponents and anything past u32 range (for example "4294967296",
// one above the maximum) fall back to the default 320. A value that does parse is clamped into
// 64..640, so "0" gives 64, "641" gives 640 and "4294967295" also gives 640.
TEST(ThumbRouteSteps, BoxSizeIsAClampedU32OrTheDefault) {
  struct Case {
    char const* w;  // nullptr: no "w" member
    std::uint32_t box;
  };
  constexpr std::array cases = {
      Case{nullptr, 320},      Case{"", 320},           Case{"abc", 320},         Case{"-5", 320},
      Case{"0", 64},           Case{"63", 64},          Case{"64", 64},           Case{"320", 320},
      Case{"640", 640},        Case{"641", 640},        Case{"4294967295", 640},  Case{"4294967296", 320},
      Case{"+200", 200},       Case{"++200", 320},      Case{"+", 320},           Case{" 200", 320},
      Case{"200 ", 320},       Case{"0200", 200},       Case{"2e2", 320},         Case{"99999999999999999999", 320},
  };
  for (auto const& [w, box] : cases) {
    SCOPED_TRACE(w ? w : "(missing)");
    // A missing "w" member reaches the function as nullopt, which is kept apart from an empty
    // string, though both end at the default.
    EXPECT_EQ(thumb_box_size(w ? std::optional<std::string>(w) : std::nullopt), box);
  }
}

TEST(ThumbRouteSteps, PathTrimmingAndExtensions) {
  EXPECT_EQ(trim_slashes("photo.jpg"), "photo.jpg");
  // Only leading and trailing slashes go, however many there are; a doubled slash inside the path
  // stays as it is.
  EXPECT_EQ(trim_slashes("//a/photo.jpg/"), "a/photo.jpg");
  EXPECT_EQ(trim_slashes("/"), "");
  EXPECT_EQ(trim_slashes("a//b"), "a//b");

  struct Case {
    char const* name;
    char const* ext;  // nullptr: none
  };
  // A dot at the very start of a name does not begin an extension, so "jpg" and ".jpg" have none
  // while "..jpg" and ".hidden.png" do. A trailing dot gives an empty extension rather than none.
  constexpr std::array cases = {
      Case{"PHOTO.JPG", "jpg"},  Case{"a.b.WebP", "webp"}, Case{"jpg", nullptr},   Case{".jpg", nullptr},
      Case{"..jpg", "jpg"},      Case{"photo.", ""},       Case{".hidden.png", "png"}, Case{"x.\xff", "\xef\xbf\xbd"},
      Case{"x.J\xc3\x8fG", "j\xc3\x8fg"},  // only ASCII letters are lowered
  };
  for (auto const& [name, ext] : cases) {
    SCOPED_TRACE(name);
    auto const got = lower_extension(fs::path("dir") / name);
    EXPECT_EQ(got, ext ? std::optional<std::string>(ext) : std::nullopt);
  }
  // The key joins the trimmed path, the box size and the modification seconds with '|', so a
  // change to any one of them makes a different key.
  EXPECT_EQ(thumb_cache_key("a/photo.jpg", 64, 1700000000), "a/photo.jpg|64|1700000000");
}

TEST(ThumbRouteSteps, ResponseHeadersInOrderAndHeadWithoutBody) {
  std::string const jpeg(1234, 'j');
  // POST is included to show that the reply does not depend on the method, except that HEAD gets
  // an empty body.
  for (http::verb method : {http::verb::get, http::verb::head, http::verb::post}) {
    SCOPED_TRACE(http::to_string(method));
    Reply const r = thumbnail_response(jpeg, method);
    EXPECT_EQ(r.status, 200u);
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"content-type", "image/jpeg"},
        {"content-length", "1234"},
        {"cache-control", "public, max-age=300"},
        {"x-content-type-options", "nosniff"},
        {"x-robots-tag", "noindex, nofollow"},
    };
    // The headers are compared as an ordered list, so their order is part of what is checked.
    // content-length is the size of the JPEG even for HEAD.
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(r.body, method == http::verb::head ? "" : jpeg);
  }
}

TEST(ThumbRouteSteps, CacheEmptiesWhenItHoldsThreeHundredBeforeAnInsert) {
  ThumbCache cache;
  // Built with append: g++ 12 at -O2 warns falsely (-Wrestrict) on "literal" + std::string.
  auto text = [](char const* prefix, int i) { return std::string(prefix).append(std::to_string(i)); };
  auto bytes = [&](int i) { return std::make_shared<std::string const>(text("jpeg ", i)); };
  // The 300 stores under distinct keys fill the cache exactly to its limit without clearing it.
  for (int i = 0; i < 300; ++i) cache.store(text("k", i), bytes(i));
  EXPECT_EQ(cache.size(), 300u);
  // Replacing an entry is still an insert into a full cache.
  cache.store("k5", bytes(-5));
  // The 301st store finds 300 entries, clears them all and then inserts, so only "k5" is left.
  EXPECT_EQ(cache.size(), 1u);
  auto hit = cached_thumbnail_reply(cache, "k5", http::verb::get);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, "jpeg -5");
  EXPECT_FALSE(cached_thumbnail_reply(cache, "k6", http::verb::get));

  // With one entry held, replacing it clears nothing and the size stays 1.
  cache.store("k5", bytes(55));
  EXPECT_EQ(cache.size(), 1u);
  auto head = cached_thumbnail_reply(cache, "k5", http::verb::head);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body, "");
  // The HEAD reply still reports the stored length: "jpeg 55" is 7 bytes.
  EXPECT_EQ(head->header("content-length"), "7");
}

// Read from the open picture, as the key must name the file that was decoded.
TEST(ThumbRouteSteps, ModifiedSecondsRoundDownAndClampToZero) {
  test::TempTree tree;
  fs::path const file = tree.file("photo.jpg", "x");
  auto seconds_of = [&](std::chrono::system_clock::time_point t) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(t));
    return modified_seconds(platform::File::open_read(file).value().info());
  };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The 999 ms are dropped, so the seconds round down rather than to the nearest.
  EXPECT_EQ(seconds_of(std::chrono::system_clock::time_point(seconds(1700000000) + milliseconds(999))), 1700000000);
  // A time before the epoch clamps to 0 instead of going negative.
  EXPECT_EQ(seconds_of(std::chrono::system_clock::time_point(seconds(-100))), 0);
  // A default FileInfo also gives 0.
  EXPECT_EQ(modified_seconds(platform::FileInfo{}), 0);
}

}  // namespace
}  // namespace vt::server
