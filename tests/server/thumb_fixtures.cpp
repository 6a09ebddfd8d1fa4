/*
 * Builds the test pictures and decodes them. Pixel buffers come from pattern_pixels or
 * flat_pixels. They are encoded into PNG, JPEG, GIF and WebP bytes by libpng, libjpeg, giflib and
 * libwebp, whose write callbacks append straight into a std::string. An animated WebP is assembled
 * by hand as a RIFF container around libwebp's lossless output for each frame. decode_bytes writes
 * any byte string to a temporary file and runs server::decode_image on it with a memory limit. as8
 * then extracts the 8-bit pixel buffer that most tests compare against.
 */
#include "server/thumb_fixtures.hpp"

#include "platform/file.hpp"
#include "support/temp_tree.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace vt::test {

namespace {

// Appends v as three little-endian bytes. WebP stores canvas sizes, frame sizes and durations this
// way.
void put_le24(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Writes a RIFF chunk as fourcc, little-endian payload size, then payload. The size excludes the
// pad byte that keeps every chunk at an even length, so a 5-byte payload takes 4 + 4 + 5 + 1 = 14
// bytes.
void append_chunk(std::string& out, char const* fourcc, std::string const& payload) {
  out.append(fourcc, 4);
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  if (payload.size() % 2) out += '\0';
}

// libpng write callback: the io pointer is the std::string given to png_set_write_fn, so the
// encoded file grows in memory.
void png_write_to_string(png_structp png, png_bytep data, std::size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char const*>(data), n);
}
// Output goes to a string, so there is nothing to flush.
void png_flush_nothing(png_structp) {}

// Writes rows already in PNG byte order.
std::string write_png(std::uint32_t width, std::uint32_t height, int colour_type, int depth, bool interlaced,
                      std::vector<std::uint8_t> const& raw, std::size_t row_bytes,
                      std::vector<png_color> const& palette = {}, std::vector<std::uint8_t> const& alpha = {}) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point, which turns them into an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write failed");
  png_set_write_fn(png, &out, png_write_to_string, png_flush_nothing);
  png_set_IHDR(png, info, width, height, depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A palette is written only for palette pictures. tRNS then gives one alpha per palette entry,
  // and entries past the end of alpha stay opaque.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  png_write_info(png, info);
  // Each row pointer is placed row_bytes apart in raw, so raw must hold at least height ×
  // row_bytes bytes.
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(raw.data() + row_bytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// giflib output function: UserData is the string passed to EGifOpen, and returning n reports every
// byte as written.
int gif_write_to_string(GifFileType* gif, GifByteType const* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<char const*>(data), static_cast<std::size_t>(n));
  return n;
}

// Stored row order of an interlaced frame: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> gif_row_order(int height, bool interlaced) {
  // With height 6 and interlacing the order is 0, 4, 2, 1, 3, 5. Without interlacing it is simply
  // 0 to height − 1.
  std::vector<int> order;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
    for (int y = start; y < height; y += step) order.push_back(y);
  return order;
}

void put_gif_frame(GifFileType* gif, GifFrame const& f) {
  // A Graphics Control Extension goes before every frame to carry its transparent index. In
  // giflib, −1 there means no transparent colour.
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, f.transparent};
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
  // f.indices is row-major in frame coordinates. EGifPutLine only writes the next stored row, so
  // the source rows must be fed in stored order.
  std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
  for (int y : gif_row_order(f.height, f.interlaced)) {
    std::memcpy(line.data(), f.indices.data() + static_cast<std::size_t>(y) * f.width, line.size());
    if (EGifPutLine(gif, line.data(), f.width) == GIF_ERROR) throw std::runtime_error("giflib write failed");
  }
}

// libwebp's simple encoders return size 0 on failure. On success the output is copied, then
// released with WebPFree.
std::string webp_from(std::uint8_t* data, std::size_t size) {
  if (size == 0) throw std::runtime_error("libwebp encode failed");
  std::string out(reinterpret_cast<char const*>(data), size);
  WebPFree(data);
  return out;
}

}  // namespace

// Channels get distinct values from (x·7 + y·13 + c·71) mod 256. For example, x 1, y 1, c 2 gives
// 7 + 13 + 142 = 162.
PixelBuffer<std::uint8_t> pattern_pixels(std::uint32_t width, std::uint32_t height, unsigned channels) {
  PixelBuffer<std::uint8_t> p{width, height, channels, {}};
  p.samples.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < channels; ++c)
        p.samples[(std::size_t{y} * width + x) * channels + c] = static_cast<std::uint8_t>((x * 7 + y * 13 + c * 71) % 256);
  return p;
}

// The channel count is the length of colour, so {r, g, b, a} makes an RGBA buffer.
PixelBuffer<std::uint8_t> flat_pixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& colour) {
  auto const channels = static_cast<unsigned>(colour.size());
  PixelBuffer<std::uint8_t> p{width, height, channels, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) p.samples.insert(p.samples.end(), colour.begin(), colour.end());
  return p;
}

std::string png_bytes(PixelBuffer<std::uint8_t> const& p, bool interlaced) {
  // Indexed by channel count, 1 grey to 4 RGBA. Entry 0 is never a valid layout.
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  return write_png(p.width, p.height, kTypes[p.channels], 8, interlaced, p.samples, std::size_t{p.width} * p.channels);
}

std::string png16_bytes(PixelBuffer<std::uint16_t> const& p) {
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  std::vector<std::uint8_t> raw;
  // PNG stores 16-bit samples big-endian, so 4660 (0x1234) becomes bytes 0x12, 0x34.
  for (std::uint16_t v : p.samples) {
    raw.push_back(static_cast<std::uint8_t>(v >> 8));
    raw.push_back(static_cast<std::uint8_t>(v & 0xff));
  }
  return write_png(p.width, p.height, kTypes[p.channels], 16, false, raw, std::size_t{p.width} * p.channels * 2);
}

std::string png_palette_bytes(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& rgb_palette,
                              std::vector<std::uint8_t> const& alpha, std::vector<std::uint8_t> const& indices) {
  std::vector<png_color> palette;
  // Only complete RGB triples become palette entries. Indices are one byte each, so a row takes
  // width bytes.
  for (std::size_t i = 0; i + 2 < rgb_palette.size(); i += 3)
    palette.push_back(png_color{rgb_palette[i], rgb_palette[i + 1], rgb_palette[i + 2]});
  return write_png(width, height, PNG_COLOR_TYPE_PALETTE, 8, false, indices, width, palette, alpha);
}

std::string png_grey1_bytes(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& bits) {
  // Rows are rounded up to whole bytes, and pixels fill each byte from its top bit. Width 3 with
  // bits {1, 0, 1} gives one byte, 0xA0.
  std::size_t const row_bytes = (width + 7) / 8;
  std::vector<std::uint8_t> raw(row_bytes * height, 0);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (bits[std::size_t{y} * width + x]) raw[row_bytes * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return write_png(width, height, PNG_COLOR_TYPE_GRAY, 1, false, raw, row_bytes);
}

std::string jpeg_bytes(PixelBuffer<std::uint8_t> const& p, JpegKind kind, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself. It is copied into a string after finishing and
  // released with std::free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  cinfo.input_components = static_cast<int>(p.channels);
  // The colour space must match input_components: grey takes 1 channel, adobe_cmyk 4, and every
  // other kind 3.
  cinfo.in_color_space = kind == JpegKind::grey ? JCS_GRAYSCALE : kind == JpegKind::adobe_cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantisation values (at most 255).
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (kind == JpegKind::progressive) jpeg_simple_progression(&cinfo);
  std::vector<jpeg_scan_info> scans;
  // One interleaved scan carries the DC coefficients of all three components, then each AC
  // coefficient of each component gets its own scan: 1 + 3 × 63 = 190 scans. scans must stay alive
  // until compression ends, which it does here.
  if (kind == JpegKind::scan_per_band) {
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});  // every DC coefficient
    for (int c = 0; c < 3; ++c)
      for (int k = 1; k < 64; ++k) scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::size_t const stride = std::size_t{p.width} * p.channels;
  // Rows are passed one at a time, each width × channels bytes after the previous one.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.samples.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<char const*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

std::string gif_bytes(int screen_width, int screen_height, std::vector<std::uint8_t> const& rgb_palette,
                      std::vector<GifFrame> const& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to_string, &error);
  // The colour map always has 256 entries. Colours missing from rgb_palette stay black, and
  // anything past 256 triples is ignored.
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i + 2 < rgb_palette.size() && i / 3 < 256; i += 3)
    colours[i / 3] = GifColorType{rgb_palette[i], rgb_palette[i + 1], rgb_palette[i + 2]};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // GIF89 is needed because every frame carries a Graphics Control Extension.
  EGifSetGifVersion(gif, true);
  // Colour resolution 8 and background index 0, with the 256-entry map as the global colour table.
  EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map);
  for (GifFrame const& f : frames) put_gif_frame(gif, f);
  // Closing writes the trailer and frees gif. The colour map is freed separately afterwards.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string webp_lossless_bytes(PixelBuffer<std::uint8_t> const& p) {
  std::uint8_t* out = nullptr;
  // Four channels are encoded as RGBA, any other count as RGB, with a stride of width × channels
  // bytes.
  int const stride = static_cast<int>(p.width * p.channels);
  int const w = static_cast<int>(p.width);
  int const h = static_cast<int>(p.height);
  std::size_t const size = p.channels == 4 ? WebPEncodeLosslessRGBA(p.samples.data(), w, h, stride, &out)
                                           : WebPEncodeLosslessRGB(p.samples.data(), w, h, stride, &out);
  return webp_from(out, size);
}

std::string webp_lossy_bytes(PixelBuffer<std::uint8_t> const& p) {
  std::uint8_t* out = nullptr;
  // Quality 90, and the stride assumes 3 channels.
  std::size_t const size = WebPEncodeRGB(p.samples.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                                         static_cast<int>(p.width * 3), 90, &out);
  return webp_from(out, size);
}

// RIFF "WEBP" with VP8X (animation + alpha), ANIM, and one ANMF per frame wrapping the frame's
// own VP8L chunk, each frame covering the canvas from its top-left corner.
std::string webp_animation_bytes(std::vector<PixelBuffer<std::uint8_t>> const& frames) {
  std::string body = "WEBP";
  // VP8X flag byte 0x12 sets the animation and alpha bits, followed by 3 reserved bytes. The
  // canvas takes the first frame's width − 1 and height − 1.
  std::string vp8x(1, static_cast<char>(0x12));
  vp8x.append(3, '\0');
  put_le24(vp8x, frames.front().width - 1);
  put_le24(vp8x, frames.front().height - 1);
  append_chunk(body, "VP8X", vp8x);
  // The ANIM payload is a 4-byte background colour and a 2-byte loop count, all zero.
  append_chunk(body, "ANIM", std::string("\0\0\0\0\0\0", 6));
  for (auto const& frame : frames) {
    std::string anmf;
    // Frame offset x and y are both 0, followed by width − 1, height − 1 and a duration of 100.
    put_le24(anmf, 0);
    put_le24(anmf, 0);
    put_le24(anmf, frame.width - 1);
    put_le24(anmf, frame.height - 1);
    put_le24(anmf, 100);
    anmf += static_cast<char>(0x02);  // do not blend
    // substr(12) drops libwebp's 12-byte RIFF header ("RIFF", size, "WEBP"), leaving its VP8L
    // chunk.
    anmf += webp_lossless_bytes(frame).substr(12);  // the VP8L chunk, header included
    append_chunk(body, "ANMF", anmf);
  }
  // The RIFF size counts everything after the size field, which is the "WEBP" tag and all the
  // chunks.
  std::string out = "RIFF";
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// Bytes go through a temporary file so the decoder reads them the same way it reads real files. A
// failure to open is returned as a failed result, not thrown.
Result<server::Picture> decode_bytes(std::string const& bytes, server::ImageFormat format, std::uint64_t limit) {
  TempTree tree;
  auto file = platform::File::open_read(tree.file("picture", bytes));
  if (!file) return fail(file.error().message());
  return server::decode_image(*file, format, limit);
}

PixelBuffer<std::uint8_t> const& as8(server::Picture const& picture) {
  // std::get throws bad_variant_access if the picture holds 16-bit samples, so callers must expect
  // an 8-bit result.
  return std::get<PixelBuffer<std::uint8_t>>(picture);
}

}  // namespace vt::test
