// The upload guards: file names, sub-folders, the same-origin test and upload ids.
#include "server/upload/upload_guards.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::server {
namespace {

using namespace std::string_literals;

TEST(SanitizeUploadName, TrimsUnicodeBlanksAndRefusesWhatWindowsOrPathsWouldNot) {
  struct Case {
    std::string name;
    std::optional<std::string> accepted;
  };
  std::string const longest(255, 'n');
  std::string const hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::vector<Case> const cases = {
      {"  notes.txt \t", "notes.txt"},
      {"\u3000报告 2024.pdf\u00a0", "报告 2024.pdf"},  // ideographic and no-break space are White_Space
      {"café résumé.txt", "café résumé.txt"},
      {"🎉 party.png", "🎉 party.png"},
      {".env", ".env"},
      {"a+b %2F.txt", "a+b %2F.txt"},
      {longest, longest},
      {longest + "n", std::nullopt},
      {"  " + longest + "  ", longest},  // the limit counts the trimmed name
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {" .. ", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {"a\0b"s, std::nullopt},
      {"tab\tinside", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"del\x7f", std::nullopt},
      {"c1\u0085x", std::nullopt},  // NEL, a C1 control (and White_Space, but not at an end)
      {"c1\u009fx", std::nullopt},
      {"u+a0 ok\u00a0x", "u+a0 ok\u00a0x"},  // just past the C1 range
      {"notes.txt.", std::nullopt},
      {"aux.log", std::nullopt},
      {"COM1", std::nullopt},
      {"nul .txt", std::nullopt},
      {"CONIN$", std::nullopt},
      {"conout$.log", std::nullopt},
      {"com\u00b2.bin", std::nullopt},
      {"console.log", "console.log"},
      {"com\u00b9x.bin", "com\u00b9x.bin"},
      {"COM0", "COM0"},
      {"a:b", std::nullopt},
      {"a<b", std::nullopt},
      {"a>b", std::nullopt},
      {"say \"hi\"", std::nullopt},
      {"a|b", std::nullopt},
      {"why?", std::nullopt},
      {"*.txt", std::nullopt},
      {"\xff\xfe.bin", std::nullopt},  // not UTF-8
      // The server's own hidden files: a visitor's file under such a name would be taken for a
      // leftover and removed at the next start. Look-alikes are names like any other.
      {".vtupload-" + hex + ".part", std::nullopt},
      {".vtupload-" + hex + ".link", std::nullopt},
      {".vtupload-" + hex + ".name", std::nullopt},
      {".vtupload-" + hex + ".txt", ".vtupload-" + hex + ".txt"},
      {".vtupload-notes.link", ".vtupload-notes.link"},
  };
  for (auto const& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sanitize_upload_name(name), accepted);
  }
  EXPECT_EQ(sanitize_query_name(std::nullopt), std::nullopt);
}

TEST(ParseUploadSubpath, SplitsAtBothSeparatorsAndRefusesBadPieces) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::optional<std::string> value;
    std::optional<Pieces> pieces;
  };
  std::string const twelve = "1/2/3/4/5/6/7/8/9/10/11/12";
  std::vector<Case> const cases = {
      {std::nullopt, Pieces{}},
      {"", Pieces{}},
      {"///", Pieces{}},
      {"/a/b/", Pieces{"a", "b"}},
      {"a/b", Pieces{"a", "b"}},
      {"my docs/2024", Pieces{"my docs", "2024"}},
      {"a\\b", Pieces{"a", "b"}},
      {"\\a\\", Pieces{"a"}},
      {twelve, Pieces{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {twelve + "/13", std::nullopt},
      {"a//b", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"./a", std::nullopt},
      {"con", std::nullopt},
      {"a/lpt1.txt", std::nullopt},
      {"a/b.", std::nullopt},
      {"a/b ", std::nullopt},
      {"a:b", std::nullopt},
      {"a/q?", std::nullopt},
      {"a/\"q\"", std::nullopt},
      {"a/x\ny", std::nullopt},
      {"a/x\0y"s, std::nullopt},
  };
  for (auto const& [value, pieces] : cases) {
    SCOPED_TRACE(value.value_or("<none>"));
    EXPECT_EQ(parse_upload_subpath(value), pieces);
  }
}

TEST(CheckSameOrigin, ComparesHostsIgnoringCaseAndPorts) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> host;
    bool passes;
  };
  constexpr auto cases = std::to_array<Case>({
      {std::nullopt, "share.example", true},
      {"https://share.example", "share.example", true},
      {"http://SHARE.example:8443", "share.Example:80", true},
      {"http://127.0.0.1:5000", "127.0.0.1:5000", true},
      {"share.example", "share.example:1", true},  // no scheme: the whole value is the host
      {"http://evil.example", "share.example", false},
      {"http://share.example.evil", "share.example", false},
      {"null", "share.example", false},
      {"http://share.example", std::nullopt, false},
      {"http://caf\xc3\xa9.example", "share.example", true},  // not visible ASCII: as if absent
      {"http://share.example", "caf\xc3\xa9.example", false},  // the host then counts as empty
  });
  for (auto const& [origin, host, passes] : cases) {
    SCOPED_TRACE(std::string(origin.value_or("<none>")) + " vs " + std::string(host.value_or("<none>")));
    http::fields headers;
    if (origin) headers.set("origin", *origin);
    if (host) headers.set("host", *host);
    auto const refusal = check_same_origin(headers);
    EXPECT_EQ(!refusal, passes);
    if (refusal) {
      EXPECT_EQ(refusal->status, 403u);
      EXPECT_EQ(refusal->body, R"({"ok":false,"error":"cross_origin"})");
    }
  }
}

TEST(IsValidUploadId, EightToEightyLettersDigitsAndDashes) {
  constexpr auto cases = std::to_array<std::pair<std::string_view, bool>>({
      {"u1a2b3c4", true},
      {"u-lq3x9k-7f", true},
      {"ABCDEFGH", true},
      {"u1a2b3c", false},
      {"a_bcdefgh", false},
      {"abcdefg.", false},
      {"abcd efgh", false},
      {"ünicode1", false},
  });
  for (auto const& [id, valid] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(is_valid_upload_id(id), valid);
  }
  EXPECT_TRUE(is_valid_upload_id(std::string(80, 'x')));
  EXPECT_FALSE(is_valid_upload_id(std::string(81, 'x')));
}

TEST(RequestContentLength, NeedsOneVisibleDecimalNumber) {
  constexpr auto cases = std::to_array<std::pair<std::string_view, std::optional<std::uint64_t>>>({
      {"0", 0},
      {"+12", 12},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
  });
  for (auto const& [value, length] : cases) {
    SCOPED_TRACE(value);
    http::fields headers;
    headers.set("content-length", value);
    EXPECT_EQ(request_content_length(headers), length);
  }
  EXPECT_EQ(request_content_length(http::fields{}), std::nullopt);
}

}  // namespace
}  // namespace vt::server
