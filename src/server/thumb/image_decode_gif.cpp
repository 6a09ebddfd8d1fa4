// GIF through giflib: the first frame drawn onto the logical screen, as RGBA. giflib reports
// errors by return value, so no jump is involved; records are read one at a time so only the
// first frame is ever decoded, however many the file holds, and of it only the rows on the canvas.
#include "server/thumb/image_decode_detail.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <memory>

namespace vt::server::detail {

namespace {

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

int on_read(GifFileType* gif, GifByteType* out, int n) {
  if (n <= 0) return 0;
  auto* reader = static_cast<FileByteReader*>(gif->UserData);
  return static_cast<int>(reader->read(std::span<std::uint8_t>(out, static_cast<std::size_t>(n))));
}

// Reads an extension; a graphic control block sets the transparent colour index (-1 for none).
bool read_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
  while (block)
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

// Advances to the first image descriptor; false when the file ends or breaks before one.
bool find_first_image(GifFileType* gif, int& transparent) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE && !read_extension(gif, transparent)) return false;
  }
}

// The canvas row of the i-th stored row: interlaced frames store every 8th row from 0, every
// 8th from 4, every 4th from 2, then every 2nd from 1.
int frame_row(int i, int height, bool interlaced) {
  if (!interlaced) return i;
  constexpr int start[] = {0, 4, 2, 1};
  constexpr int step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    int const count = (height - start[pass] + step[pass] - 1) / step[pass];
    if (i < count) return start[pass] + i * step[pass];
    i -= count;
  }
  return height - 1;
}

// Paints one frame row; transparent and out-of-palette indices leave the canvas as it is, and
// whatever lies outside the logical screen is clipped.
void paint_row(PixelBuffer<std::uint8_t>& canvas, std::vector<GifPixelType> const& line, int left, int y,
               ColorMapObject const& map, int transparent) {
  if (y < 0 || static_cast<std::uint32_t>(y) >= canvas.height) return;
  std::uint8_t* row = canvas.samples.data() + std::size_t{canvas.width} * 4 * static_cast<std::size_t>(y);
  for (std::size_t i = 0; i < line.size(); ++i) {
    long const x = left + static_cast<long>(i);
    int const index = line[i];
    if (x >= static_cast<long>(canvas.width)) break;
    if (x < 0 || index == transparent || index >= map.ColorCount) continue;
    GifColorType const c = map.Colors[index];
    std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
    px[0] = c.Red;
    px[1] = c.Green;
    px[2] = c.Blue;
    px[3] = 255;
  }
}

// Only the frame's rows that land on the canvas are decoded: a frame larger than its canvas
// stops after the last of them (for an interlaced frame, the last one it stores). Every row is
// LZW data of the frame's full width, so each is charged to the budget before it is decoded.
bool draw_first_frame(GifFileType* gif, PixelBuffer<std::uint8_t>& canvas, int transparent, DecodeBudget& budget) {
  GifImageDesc const& frame = gif->Image;
  ColorMapObject const* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || frame.Width <= 0 || frame.Height <= 0) return false;
  long const visible = std::clamp<long>(static_cast<long>(canvas.height) - frame.Top, 0, frame.Height);
  if (frame.Left >= static_cast<long>(canvas.width)) return true;  // nothing of it shows
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  for (long i = 0, painted = 0; painted < visible; ++i) {
    if (!budget.spend_work(static_cast<std::uint64_t>(frame.Width))) return false;
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
    int const row = frame_row(static_cast<int>(i), frame.Height, frame.Interlace);
    if (row >= visible) continue;
    paint_row(canvas, line, frame.Left, frame.Top + row, *map, transparent);
    ++painted;
  }
  return true;
}

}  // namespace

Result<Picture> decode_gif(platform::File const& file, DecodeBudget& budget) {
  FileByteReader reader(file, budget.cancel());
  int error = 0;
  GifHandle gif(DGifOpen(&reader, on_read, &error));
  if (!gif) return damaged("gif");
  ImageHeader const screen{static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                           static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), 4, 1};
  // One line of frame indices (at most 65,535 bytes) and giflib's fixed decoder state.
  auto canvas = allocate_pixels<std::uint8_t>(screen, budget, 96 * 1024);
  if (!canvas) return canvas.error();
  int transparent = -1;
  if (!find_first_image(gif.get(), transparent)) return damaged("gif");
  if (!draw_first_frame(gif.get(), *canvas, transparent, budget)) return stopped(budget, "gif");
  return Picture(std::move(*canvas));
}

}  // namespace vt::server::detail
