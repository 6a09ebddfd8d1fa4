// PNG through libpng. Errors leave libpng through our error callback, which longjmps back to the
// one frame that called setjmp; that frame and our callbacks hold no object with a
// destructor. Palettes, low bit depths and transparency chunks are expanded; 16-bit stays 16-bit.
#include "server/thumb/image_decode_detail.hpp"

#include <bit>
#include <csetjmp>

#include <png.h>

namespace vt::server::detail {

namespace {

// Ancillary chunks (text, profiles) are never needed; a larger one is an error, not an allocation.
constexpr png_alloc_size_t kChunkLimit = 8 * 1024 * 1024;
// zlib's window and libpng's own row buffers, beyond the two rows charged per picture.
constexpr std::uint64_t kPngWorkingBase = 256 * 1024;

struct PngSession {
  PngSession(platform::File const& file, DecodeBudget& budget) : reader(file, budget.cancel()), budget(budget) {}
  ~PngSession() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngSession(PngSession const&) = delete;
  PngSession& operator=(PngSession const&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
  FileByteReader reader;
  DecodeBudget& budget;
  bool refused = false;
  int pass = 0;        // of the row being decoded
  ImageHeader header;  // the layout the pixel buffer was made for
  Picture picture;
  std::vector<png_bytep> rows;
};

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t n) {
  auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
  if (s->reader.read(std::span<std::uint8_t>(out, n)) != n) png_error(png, "truncated");
}

// After each decoded row, with the pass of the row to come: an interlaced picture's passes
// decode only some of each row's pixels.
void on_row(png_structp png, png_uint_32, int next_pass) {
  auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
  std::uint32_t const width = s->header.width;
  bool const interlaced = png_get_interlace_type(png, s->info) != PNG_INTERLACE_NONE;
  std::uint64_t const pixels = interlaced ? PNG_PASS_COLS(std::uint64_t{width}, s->pass) : width;
  s->pass = next_pass;
  if (!s->budget.spend_work(pixels)) png_error(png, "too much work");
}

// Every pixel comes out as 8- or 16-bit grey, grey + alpha, RGB or RGBA, in host byte order.
void set_transforms(png_structp png, png_infop info) {
  int const color = png_get_color_type(png, info);
  int const depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
}

template <class Sample>
bool allocate_rows(PngSession& s, ImageHeader const& header) {
  std::uint64_t const row_bytes = std::uint64_t{header.width} * header.channels * sizeof(Sample);
  std::uint64_t const working = header.height * sizeof(png_bytep) + 2 * row_bytes + kPngWorkingBase;
  auto pixels = allocate_pixels<Sample>(header, s.budget, working);
  if (!pixels) {
    s.refused = decoded_size(header) > 0;
    return false;
  }
  s.rows.resize(header.height);
  auto* base = reinterpret_cast<png_bytep>(pixels->samples.data());
  for (std::uint32_t y = 0; y < header.height; ++y) s.rows[y] = base + row_bytes * y;
  s.picture = std::move(*pixels);
  return true;
}

// The layout the transforms will give, read from the header alone: libpng allocates its row
// buffers in png_read_update_info, so the size must be judged before that call.
ImageHeader expected_header(png_structp png, png_infop info) {
  int const color = png_get_color_type(png, info);
  bool const alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  bool const colour = (color & PNG_COLOR_MASK_COLOR) != 0;
  ImageHeader header;
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.channels = (colour ? 3u : 1u) + (alpha ? 1u : 0u);
  header.bytes_per_sample = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  return header;
}

bool admit(PngSession& s, ImageHeader const& header) {
  s.header = header;
  return header.bytes_per_sample == 2 ? allocate_rows<std::uint16_t>(s, header)
                                      : allocate_rows<std::uint8_t>(s, header);
}

// After the transforms are set up libpng must agree with the layout the buffer was made for.
bool layout_matches(PngSession const& s) {
  ImageHeader const& header = s.header;
  std::uint64_t const row_bytes = std::uint64_t{header.width} * header.channels * header.bytes_per_sample;
  return png_get_channels(s.png, s.info) == header.channels && png_get_rowbytes(s.png, s.info) == row_bytes;
}

// Runs libpng; false on any error it reported or on a refusal.
bool run_decoder(PngSession& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, on_read);
  png_set_read_status_fn(s.png, on_row);
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);  // the memory budget decides instead
  png_set_chunk_malloc_max(s.png, kChunkLimit);
  png_read_info(s.png, s.info);
  if (!admit(s, expected_header(s.png, s.info))) return false;
  set_transforms(s.png, s.info);
  png_read_update_info(s.png, s.info);
  if (!layout_matches(s)) return false;
  png_read_image(s.png, s.rows.data());
  return true;
}

}  // namespace

Result<Picture> decode_png(platform::File const& file, DecodeBudget& budget) {
  PngSession session(file, budget);
  session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (session.png) session.info = png_create_info_struct(session.png);
  if (!session.png || !session.info) return fail("libpng could not start");
  if (!run_decoder(session)) return session.refused ? over_limit() : stopped(budget, "png");
  return std::move(session.picture);
}

}  // namespace vt::server::detail
