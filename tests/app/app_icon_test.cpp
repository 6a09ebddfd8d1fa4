#include "app/app_icon.hpp"
#include "png_file.hpp"
#include "run_program.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vt::app {
namespace {

namespace fs = std::filesystem;

TEST(AppIcon, SixSquareRgbaPictures) {
  constexpr std::array sizes{16, 24, 32, 48, 64, 256};
  auto const images = app_icon_images();
  ASSERT_EQ(images.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(images[i].size, sizes[i]);
    auto const chunks = test::png_chunks(images[i].png);
    ASSERT_FALSE(chunks.empty());
    test::PngHeader const header = test::png_header(chunks.front());
    EXPECT_EQ(header.width, static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(header.height, static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 6);  // RGBA
  }
}

struct Rgba {
  int r, g, b, a;
};

Rgba pixel(test::DecodedPng const& image, std::uint32_t x, std::uint32_t y) {
  std::uint8_t const* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The drawing as described: a blue-to-violet tile with rounded corners, a white folder, an orange
// disc at the lower right corner with a white arrow, and a clear ring around the disc.
TEST(AppIcon, LargestPictureShowsTheArtwork) {
  test::DecodedPng const image = test::decode_png(app_icon_images().back().png, 4);
  ASSERT_EQ(image.width, 256u);
  auto const top_left = pixel(image, 24, 24);
  auto const tile_lower_left = pixel(image, 20, 200);
  EXPECT_EQ(pixel(image, 1, 1).a, 0);                            // rounded corner
  EXPECT_EQ(pixel(image, 250, 4).a, 0);                          // right of the tile
  EXPECT_TRUE(top_left.b > 200 && top_left.r < 100 && top_left.a == 255);  // blue
  EXPECT_GT(tile_lower_left.r, top_left.r);                      // towards violet
  auto const folder = pixel(image, 64, 128);
  EXPECT_TRUE(folder.r == 255 && folder.g == 255 && folder.b == 255);
  EXPECT_EQ(pixel(image, 120, 200).a, 0);                        // the ring
  auto const disc = pixel(image, 150, 220);
  EXPECT_TRUE(disc.r > 240 && disc.g > 80 && disc.g < 180 && disc.b < 80) << disc.r << "," << disc.g << "," << disc.b;
  auto const arrow = pixel(image, 192, 192);
  EXPECT_TRUE(arrow.r == 255 && arrow.g == 255 && arrow.b == 255);
}

// The desktop files only: the program itself is a plain copy, and a big one in a sanitizer build.
TEST(AppIcon, InstallPutsIconsAndDesktopEntryInTheTheme) {
  char const* build = std::getenv("VT_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  test::TempTree prefix;
  test::ChildOutput const install =
      test::run_program({"cmake", "--install", build, "--component", "desktop", "--prefix", prefix.root().string()});
  ASSERT_EQ(install.exit_code, 0) << install.out;

  for (auto const& image : app_icon_images()) {
    std::string const size = std::to_string(image.size);
    SCOPED_TRACE(size);
    EXPECT_EQ(test::read_file(prefix.path("share/icons/hicolor/" + size + "x" + size + "/apps/app.vantorel.png")),
              image.png);
  }
  std::string const entry = test::read_file(prefix.path("share/applications/app.vantorel.desktop"));
  for (std::string_view line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Vantorel\n", "\nExec=vantorel\n",
                                "\nIcon=app.vantorel\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vt::app
