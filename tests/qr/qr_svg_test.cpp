#include "qr/qr_code.hpp"
#include "qr/qr_svg.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <string_view>

namespace vt::qr {
namespace {

constexpr std::string_view kLink = "https://quiet-river-stone-lamp.trycloudflare.com/";

TEST(QrPictureLayout, ModuleAndPictureSizes) {
  struct Case {
    int version, n, p, s;
  };
  constexpr std::array cases{
      Case{1, 29, 7, 203}, Case{4, 41, 5, 205},  Case{38, 177, 2, 354},
      Case{39, 181, 1, 181}, Case{40, 185, 1, 185},
  };
  for (auto const& [version, n, p, s] : cases) {
    SCOPED_TRACE(version);
    auto const layout = qr_picture_layout(17 + 4 * version);
    EXPECT_EQ(layout.modules, n);
    EXPECT_EQ(layout.module_size, p);
    EXPECT_EQ(layout.picture_size, s);
  }
}

// Capacities at level M: byte mode 14 (v1), 26 (v2), 2331 (v40); numeric 34 (v1). A level raised
// to fill a version, or a version picked larger than needed, moves these edges.
TEST(EncodeQr, SmallestVersionAtLevelM) {
  struct Case {
    std::string_view label;
    std::string text;
    int version;
  };
  std::array const cases{
      Case{"14 bytes", std::string(14, 'a'), 1},     Case{"15 bytes", std::string(15, 'a'), 2},
      Case{"26 bytes", std::string(26, 'a'), 2},     Case{"34 digits", std::string(34, '7'), 1},
      Case{"35 digits", std::string(35, '7'), 2},    Case{"2331 bytes", std::string(2331, 'a'), 40},
      Case{"link", std::string(kLink), 4},
  };
  for (auto const& [label, text, version] : cases) {
    SCOPED_TRACE(label);
    auto const symbol = encode_qr(text);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->version, version);
    EXPECT_EQ(symbol->size, 17 + 4 * version);
    EXPECT_EQ(symbol->dark.size(), static_cast<std::size_t>(symbol->size * symbol->size));
  }
}

// The format information next to the top-left finder carries the level: after the fixed mask
// 0x5412, level M reads dark at (row 8, column 0) and light at (row 8, column 1); H would read
// light, dark. A one-letter text fits version 1 at H too, so a raised level would show here.
TEST(EncodeQr, LevelStaysMediumForShortTexts) {
  for (std::string_view text : std::array<std::string_view, 3>{"a", "1", kLink}) {
    SCOPED_TRACE(text);
    auto const symbol = encode_qr(text);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_TRUE(symbol->is_dark(8, 0));
    EXPECT_FALSE(symbol->is_dark(8, 1));
  }
}

TEST(EncodeQr, TextBeyondVersion40FailsAsDataTooLong) {
  for (std::size_t length : {std::size_t{2332}, std::size_t{5000}}) {
    auto const symbol = encode_qr(std::string(length, 'a'));
    ASSERT_TRUE(symbol.has_error());
    EXPECT_EQ(symbol.error().text, "data too long");
    auto const svg = qr_svg(std::string(length, 'a'));
    ASSERT_TRUE(svg.has_error());
    EXPECT_EQ(svg.error().text, "data too long");
  }
}

TEST(EncodeQr, TextWithNulByteIsEncodedWhole) {
  auto const with_nul = encode_qr(std::string("ab\0cd", 5));
  auto const cut = encode_qr("ab");
  ASSERT_TRUE(with_nul.has_value());
  ASSERT_TRUE(cut.has_value());
  EXPECT_NE(with_nul->dark, cut->dark);
}

TEST(QrSvg, Version1FramingIsExact) {
  auto const svg = qr_svg("a");
  ASSERT_TRUE(svg.has_value());
  std::string_view const head =
      R"(<?xml version="1.0" standalone="yes"?>)"
      R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="203" height="203" viewBox="0 0 203 203" )"
      R"(shape-rendering="crispEdges"><rect x="0" y="0" width="203" height="203" fill="#fff"/>)"
      R"(<path fill="#000" d=")";
  ASSERT_EQ(svg->substr(0, head.size()), head);
  // The top-left finder's corner is the first dark module: row 4, column 4 of the picture.
  EXPECT_EQ(svg->substr(head.size(), 20), "M28 28h7v7H28V28M35 ");
  EXPECT_TRUE(svg->ends_with(R"(V168"/></svg>)"));  // the last symbol row holds a finder
  EXPECT_EQ(svg->find('\n'), std::string::npos);
}

// Every dark module, and nothing else, is one subpath at its own place, in reading order.
TEST(QrSvg, OneSubpathPerDarkModuleInReadingOrder) {
  auto const symbol = encode_qr(kLink);
  auto const svg = qr_svg(kLink);
  ASSERT_TRUE(symbol.has_value());
  ASSERT_TRUE(svg.has_value());
  auto const layout = qr_picture_layout(symbol->size);
  ASSERT_EQ(layout.picture_size, 205);
  auto const d_start = svg->find(R"( d=")") + 4;
  auto const d_end = svg->rfind(R"("/></svg>)");
  std::string const d = svg->substr(d_start, d_end - d_start);

  std::string expected;
  for (int row = 0; row < symbol->size; ++row)
    for (int column = 0; column < symbol->size; ++column) {
      if (!symbol->is_dark(row, column)) continue;
      auto const x = std::to_string((column + 4) * 5), y = std::to_string((row + 4) * 5);
      expected += "M" + x + " " + y + "h5v5H" + x + "V" + y;
    }
  EXPECT_EQ(d, expected);
  EXPECT_TRUE(std::regex_match(d, std::regex("(M[0-9]+ [0-9]+h5v5H[0-9]+V[0-9]+)+")));
}

}  // namespace
}  // namespace vt::qr
