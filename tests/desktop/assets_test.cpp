/*
 * Tests for the desktop asset table lookup, Brotli expansion of packed assets and the choice of
 * MIME type by file extension. A local compress helper packs the test inputs with the Brotli
 * encoder, so expand_brotli can be checked on round trips, on a cut stream, on junk and against a
 * size limit.
 */
#include "desktop/asset_table.hpp"
#include "desktop/mime_types.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vt::desktop {
namespace {

std::string compress(std::string const& in) {
  // The buffer is sized from BrotliEncoderMaxCompressedSize plus slack. BrotliEncoderCompress
  // takes size as the buffer's capacity and writes back the compressed length, which is why out is
  // cut down to size afterwards.
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t size = out.size();
  // Quality 5 with the default window. A failed encode is recorded as a test failure, but the
  // buffer is still returned.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<uint8_t const*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Assets, LookupIsExactAndTheRootIsThePage) {
  std::array<Asset, 2> const table{{{"/index.html", "text/html", "a"}, {"/assets/x.js", "text/javascript", "b"}}};
  struct Case {
    std::string_view path;
    std::string_view found;  // empty: none
  };
  constexpr std::array<Case, 8> cases{{
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/x.js", "/assets/x.js"},
      {"/assets/X.js", ""},
      {"/assets/x.js/", ""},
      {"assets/x.js", ""},
      {"/../index.html", ""},
  }};
  for (auto const& [path, found] : cases) {
    SCOPED_TRACE(path);
    // The third argument is the page that the empty path and "/" resolve to. Per the cases, lookup
    // is exact and case-sensitive: a trailing slash, a missing leading slash or a ".." segment
    // finds nothing.
    Asset const* a = find_asset(table, path, "/index.html");
    EXPECT_EQ(a ? a->path : std::string_view(), found);
  }
}

TEST(Assets, BrotliRoundTripAndBrokenData) {
  std::string big;
  // 200000 bytes cycling through the letters in steps of 7 modulo 26 ('a', 'h', 'o', ...).
  for (int i = 0; i < 200000; ++i) big += char('a' + i * 7 % 26);
  for (std::string const& original : {std::string(), std::string("<!doctype html>"), big}) {
    auto packed = compress(original);
    auto expanded = expand_brotli(packed);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, original);
  }
  auto packed = compress(big);
  // Half of a valid stream must be refused rather than yield a partial result.
  EXPECT_FALSE(expand_brotli(std::string_view(packed).substr(0, packed.size() / 2)));  // truncated
  EXPECT_FALSE(expand_brotli("\xff\xff\xff garbage"));
  // The second argument caps the expanded size; big expands to 200000 bytes, well over 1000, so it
  // must fail.
  EXPECT_FALSE(expand_brotli(packed, 1000));  // larger than allowed
}

TEST(Assets, MimeTypesByExtension) {
  // Extension matching ignores case (".CSS"). Only the last extension counts, so ".tar.gz" falls
  // to the default. A dot in a folder name is no extension, and "/.js" is still treated as
  // JavaScript.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> cases{{
      {"/index.html", "text/html"},
      {"/assets/index-Z0sobGNP.js", "text/javascript"},
      {"/assets/index-CCGtMnOj.CSS", "text/css"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/.js", "text/javascript"},
  }};
  for (auto const& [path, mime] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mime_for_path(path), mime);
  }
}

}  // namespace
}  // namespace vt::desktop
