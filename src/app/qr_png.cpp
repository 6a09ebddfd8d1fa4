/*
 * Renders a QR symbol into a square grey image and encodes it with libpng into an in-memory PNG.
 * qr_image_layout sizes the picture, and qr_image_pixels paints each dark module as a scale×scale
 * black block on white. encode_grey_png drives libpng through callbacks that append to a string
 * and record errors in a PngSink. PngWriter owns libpng's structures, so they are freed on every
 * path, including after a longjmp.
 */
#include "app/qr_png.hpp"

#include "qr/qr_svg.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace vt::app {

namespace {

constexpr int kMinimumSide = 512;

// libpng reports a failure through these callbacks and a longjmp back to write_rows; they keep
// its text in a fixed buffer, as nothing may throw or allocate on that road.
struct PngSink {
  std::string* out = nullptr;
  char error[256] = {};
};

extern "C" void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  // strncpy never writes the last byte, and the buffer starts zeroed, so the text stays terminated
  // even when truncated.
  std::strncpy(sink->error, message != nullptr ? message : "PNG encoding failed", sizeof sink->error - 1);
  png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    sink->out->append(reinterpret_cast<char const*>(data), length);
  } catch (...) {
    stored = false;
  }
  // The exception is caught first and png_error is called only after the try block ends, so the
  // longjmp leaves no C++ handler active.
  if (!stored) png_error(png, "out of memory");
}

extern "C" void on_png_flush(png_structp) {}

// Only trivially destructible locals here: an error jumps back to the setjmp.
bool write_rows(png_structp png, png_infop info, std::uint8_t const* pixels, std::uint32_t side) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t row = 0; row < side; ++row) png_write_row(png, pixels + std::size_t{row} * side);
  png_write_end(png, nullptr);  // no trailing text or time chunks
  return true;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter(PngWriter const&) = delete;
  PngWriter& operator=(PngWriter const&) = delete;
  explicit PngWriter(PngSink& sink)
      : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning)),
        info(png != nullptr ? png_create_info_struct(png) : nullptr) {}
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

}  // namespace

QrImageLayout qr_image_layout(int symbol_width) {
  int const modules = symbol_width + 2 * qr::kQrQuietZone;
  // Example, with the four-module quiet zone the header states: a version-1 symbol is 21 wide, so
  // modules = 21 + 8 = 29. Then scale = ceil(512 / 29) = 18, and side = 522, since 17 × 29 = 493
  // would fall short. A non-positive module count falls back to scale 1.
  int const scale = modules > 0 ? std::max(1, (modules + kMinimumSide - 1) / modules) : 1;
  return {modules, scale, scale * modules};
}

std::vector<std::uint8_t> qr_image_pixels(qr::QrSymbol const& symbol) {
  QrImageLayout const layout = qr_image_layout(symbol.size);
  auto const side = static_cast<std::size_t>(layout.side);
  auto const scale = static_cast<std::size_t>(layout.scale);
  // Starts all white, so only dark modules are written and the quiet zone needs no work.
  std::vector<std::uint8_t> pixels(side * side, 255);
  for (int y = 0; y < symbol.size; ++y) {
    for (int x = 0; x < symbol.size; ++x) {
      if (!symbol.is_dark(y, x)) continue;
      std::size_t const left = static_cast<std::size_t>(x + qr::kQrQuietZone) * scale;
      std::size_t const top = static_cast<std::size_t>(y + qr::kQrQuietZone) * scale;
      for (std::size_t row = top; row < top + scale; ++row)
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * side + left), scale, std::uint8_t{0});
    }
  }
  return pixels;
}

Result<std::string> encode_grey_png(std::span<std::uint8_t const> pixels, std::uint32_t side) {
  if (pixels.size() != std::size_t{side} * side) return fail("pixel buffer does not match the image size");
  std::string out;
  PngSink sink{&out, {}};
  PngWriter writer(sink);
  // PngWriter's destructor frees whatever was created, even when only the write struct succeeded.
  if (writer.png == nullptr || writer.info == nullptr) return fail("out of memory");
  png_set_write_fn(writer.png, &sink, on_png_write, on_png_flush);
  // On failure sink.error holds the text that on_png_error recorded.
  if (!write_rows(writer.png, writer.info, pixels.data(), side)) return fail(sink.error);
  return out;
}

Result<std::string> qr_png(std::string_view text) {
  auto const symbol = qr::encode_qr(text);
  if (!symbol) return symbol.error();
  std::vector<std::uint8_t> const pixels = qr_image_pixels(*symbol);
  return encode_grey_png(pixels, static_cast<std::uint32_t>(qr_image_layout(symbol->size).side));
}

}  // namespace vt::app
