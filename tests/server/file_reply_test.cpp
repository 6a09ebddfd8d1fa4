// Range decisions and content types of file replies.
#include "server/files/file_reply.hpp"
#include "server/files/mime_types.hpp"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

// Each header is decided against a 1000-byte file, and a ByteRange holds a start and a length:
// "bytes=900-5000" clips the end to the last byte, giving start 900 and length 100, while
// "bytes=-10" takes the last ten bytes, giving start 990. A single well-formed range that starts
// at or past the end is unsatisfiable, but a list of ranges or any malformed form falls back to
// the whole file. A start too big for 64 bits counts as malformed, not as unsatisfiable.
TEST(ParseRange, DecidesEveryFormAgainstAThousandBytes) {
  struct Case {
    char const* header;
    RangeDecision expected;
  };
  Case const cases[] = {
      {"bytes=0-99", ByteRange{0, 100}},
      {"bytes=990-", ByteRange{990, 10}},
      {"bytes=-10", ByteRange{990, 10}},
      {"bytes=-5000", ByteRange{0, 1000}},
      {"bytes=900-5000", ByteRange{900, 100}},
      {"bytes=0-0", ByteRange{0, 1}},
      {"bytes=+5-+9", ByteRange{5, 5}},
      {"bytes= 0 - 99", ByteRange{0, 100}},
      {"bytes=1000-", Unsatisfiable{}},
      {"bytes=50-10", Unsatisfiable{}},
      {"bytes=-0", Unsatisfiable{}},
      {"bytes=0-99,200-299", WholeFile{}},
      {"bytes=abc", WholeFile{}},
      {"bytes=5", WholeFile{}},
      {"Bytes=0-99", WholeFile{}},
      {"items=0-99", WholeFile{}},
      {"bytes=0-9-9", WholeFile{}},
      {"bytes =0-99", WholeFile{}},
      {"bytes= -5", WholeFile{}},  // a blank before the dash is a first part, not a suffix
      {"bytes=-", WholeFile{}},
      {"bytes=+-5", WholeFile{}},
      {"bytes=18446744073709551616-", WholeFile{}},  // one past u64
      {"bytes=18446744073709551615-", Unsatisfiable{}},
      {"bytes=0-\x80", WholeFile{}},
  };
  for (auto const& [header, expected] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(parse_range(std::string_view(header), 1000), expected);
  }
  // No Range header at all also means the whole file.
  EXPECT_EQ(parse_range(std::nullopt, 1000), RangeDecision(WholeFile{}));
}

// On an empty file, a single range is refused even when it cannot be parsed ("bytes=x-y" gives the
// whole file on a 1000-byte file), yet a list of two ranges still falls back to the whole file.
TEST(ParseRange, AnyRangeOnAnEmptyFileIsUnsatisfiable) {
  for (char const* header : {"bytes=0-", "bytes=-1", "bytes=x-y", "bytes=0-0"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(parse_range(std::string_view(header), 0), RangeDecision(Unsatisfiable{}));
  }
  EXPECT_EQ(parse_range(std::string_view("bytes=0-0,1-1"), 0), RangeDecision(WholeFile{}));
}

// The type comes from the last extension, compared without case: "a.tar.gz" is gzip and
// "app.js.map" is plain text. A name with no dot, a name whose only dot leads it, a name ending in
// a dot, or an unknown extension gets the octet-stream type.
TEST(MimeTypes, FollowTheTableIgnoringCase) {
  std::pair<char const*, char const*> const cases[] = {
      {"page.HTML", "text/html"},      {"notes.txt", "text/plain"},     {"app.js", "text/javascript"},
      {"mod.mjs", "application/javascript"}, {"clip.ts", "video/vnd.dlna.mpeg-tts"}, {"x.svg", "image/svg+xml"},
      {"a.tar.gz", "application/gzip"}, {"README", "application/octet-stream"}, {".bashrc", "application/octet-stream"},
      {"trailing.", "application/octet-stream"}, {"x.unknownext", "application/octet-stream"},
      {"setup.exe", "application/octet-stream"}, {"x.\xff", "application/octet-stream"}, {"d.md", "text/markdown"},
      // Every other type a browser must get exactly, or it downloads what it should show.
      {"old.htm", "text/html"},        {"s.css", "text/css"},           {"d.json", "application/json"},
      {"m.wasm", "application/wasm"},  {"server.log", "text/plain"},    {"SERVER.LOG", "text/plain"},
      {"tool.py", "text/plain"},       {"app.js.map", "text/plain"},    {"p.png", "image/png"},
      {"p.jpg", "image/jpeg"},         {"p.jpeg", "image/jpeg"},        {"p.webp", "image/webp"},
      {"v.mp4", "video/mp4"},          {"v.mov", "video/quicktime"},    {"v.mkv", "video/x-matroska"},
      {"a.mp3", "audio/mpeg"},         {"d.pdf", "application/pdf"},    {"a.zip", "application/zip"},
  };
  for (auto const& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mime_type_for(name), type);
  }
}

}  // namespace
}  // namespace vt::server
