// The texts a folder download is named and refused with.
#include "server/zip/zip_route.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vt::server {
namespace {

// Each case pairs a name with the whole header. The quoted filename keeps the name as it is. In
// filename* each byte the cases escape becomes %XX, including '.', '-', '_', '~' and space, and a
// two-byte UTF-8 letter becomes two escapes.
TEST(ContentDisposition, GivesThePlainAndTheEncodedName) {
  struct Case {
    char const* name;
    char const* expected;
  };
  constexpr std::array<Case, 5> cases = {{
      {"Photos.zip", "attachment; filename=\"Photos.zip\"; filename*=UTF-8''Photos%2Ezip"},
      {"Ünïcode.zip", "attachment; filename=\"Ünïcode.zip\"; filename*=UTF-8''%C3%9Cn%C3%AFcode%2Ezip"},
      {"a b-c_d~.zip", "attachment; filename=\"a b-c_d~.zip\"; filename*=UTF-8''a%20b%2Dc%5Fd%7E%2Ezip"},
      // A quote or backslash would end or bend the quoted name: both become quoted pairs.
      {"say \"hi\".zip", "attachment; filename=\"say \\\"hi\\\".zip\"; filename*=UTF-8''say%20%22hi%22%2Ezip"},
      {"a\\b.zip", "attachment; filename=\"a\\\\b.zip\"; filename*=UTF-8''a%5Cb%2Ezip"},
  }};
  for (auto const& [name, expected] : cases) {
    // SCOPED_TRACE tags any failure with the name, so a mismatch shows which case broke.
    SCOPED_TRACE(name);
    EXPECT_EQ(content_disposition(name), std::optional<std::string>(expected));
  }
}

// A name holding a control character gets no header at all (nullopt) rather than an escaped one.
TEST(ContentDisposition, IsLeftOutForAControlCharacter) {
  using namespace std::string_view_literals;
  // The sv literals keep the embedded NUL; read as a plain char const*, "nul\0.zip" would stop at
  // the NUL and be tested as "nul".
  for (std::string_view name : {"line\nbreak.zip"sv, "cr\r.zip"sv, "tab\t.zip"sv, "del\x7f.zip"sv, "nul\0.zip"sv,
                                "c1 \xC2\x85 next-line.zip"sv}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(content_disposition(name), std::nullopt);
  }
  // This sequence has the same lead byte as the refused C1 case, so the refusal is not decided by
  // the lead byte alone.
  EXPECT_TRUE(content_disposition("\xC2\xA0 no-break space.zip"));  // U+00A0 is not a control
}

// Without a folder name (nullopt) the base name is "download"; a given name passes through
// unchanged.
TEST(ArchiveBaseName, FallsBackToDownload) {
  EXPECT_EQ(archive_base_name(std::string("Photos")), "Photos");
  EXPECT_EQ(archive_base_name(std::nullopt), "download");
}

// GB is bytes / 2^30 with one decimal. 5001*1024 bytes is about 0.005, printed 0.0; 2^31+1 is
// about 2.0000000005, printed 2.0; 1288490189 is about 1.2000000002, printed 1.2. The count is
// printed as it is, even "1 files".
TEST(PackageTooLarge, FillsTheCountAndGibWithOneDecimal) {
  struct Case {
    char const* lang;
    std::uint64_t files, bytes;
    char const* expected;
  };
  constexpr std::array<Case, 4> cases = {{
      {"en", 5001, 5001ull * 1024, "This folder is too large to package (5001 files / 0.0 GB)."},
      {"en", 1, 3ull << 30, "This folder is too large to package (1 files / 3.0 GB)."},
      {"en", 7, (1ull << 31) + 1, "This folder is too large to package (7 files / 2.0 GB)."},
      {"zh-Hans", 12, 1288490189, "此文件夹太大，无法打包（12 个文件 / 1.2 GB）。"},
  }};
  for (auto const& [lang, files, bytes, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(package_too_large_text(lang, files, bytes), expected);
  }
}

}  // namespace
}  // namespace vt::server
