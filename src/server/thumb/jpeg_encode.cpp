// libjpeg-turbo as the encoder. Its errors longjmp back to the frame that called setjmp; that
// frame and our destination callbacks hold no object with a destructor when libjpeg runs.
#include "server/thumb/jpeg_encode.hpp"

#include <array>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vt::server {

namespace {

struct EncodeErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Collects the output in a std::string, a fixed chunk at a time.
struct StringDestination {
  jpeg_destination_mgr pub;
  std::string* out;
  std::array<JOCTET, 16 * 1024> chunk;
};

struct EncodeSession {
  ~EncodeSession() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
  jpeg_compress_struct cinfo{};
  EncodeErrors errors{};
  StringDestination dest{};
  std::vector<JSAMPLE> row;  // one row of RGB
  std::string out;
  bool created = false;
};

[[noreturn]] void raise_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<EncodeErrors*>(cinfo->err)->jump, 1);
}
void on_output_message(j_common_ptr) {}

bool append(StringDestination& d, std::size_t n) noexcept {
  try {
    d.out->append(reinterpret_cast<char const*>(d.chunk.data()), n);
    return true;
  } catch (...) {
    return false;
  }
}

void on_init_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->chunk.data();
  d->pub.free_in_buffer = d->chunk.size();
}

boolean on_empty_output(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  if (!append(*d, d->chunk.size())) raise_error(reinterpret_cast<j_common_ptr>(cinfo));
  on_init_destination(cinfo);
  return TRUE;
}

void on_term_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  if (!append(*d, d->chunk.size() - d->pub.free_in_buffer)) raise_error(reinterpret_cast<j_common_ptr>(cinfo));
}

std::uint8_t to_8bit(std::uint8_t v) { return v; }
std::uint8_t to_8bit(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

// Row y of the picture as RGB: grey (with or without alpha) is repeated, alpha is dropped.
template <class Sample>
void rgb_row(PixelBuffer<Sample> const& p, std::uint32_t y, JSAMPLE* out) {
  Sample const* in = p.samples.data() + std::size_t{y} * p.width * p.channels;
  bool const grey = p.channels < 3;
  for (std::uint32_t x = 0; x < p.width; ++x, in += p.channels, out += 3) {
    out[0] = to_8bit(in[0]);
    out[1] = to_8bit(in[grey ? 0 : 1]);
    out[2] = to_8bit(in[grey ? 0 : 2]);
  }
}

void configure(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults are YCbCr, the Annex K Huffman tables, a JFIF header and sequential coding.
  jpeg_set_defaults(&cinfo);
  // Annex K quantisation tables scaled by 200 - 2 × quality percent, limited to 1..255 (baseline).
  jpeg_set_quality(&cinfo, kThumbnailJpegQuality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.arith_code = FALSE;
  cinfo.write_JFIF_header = TRUE;
  cinfo.write_Adobe_marker = FALSE;
}

// Runs libjpeg; false on any error it reported.
template <class Sample>
bool run_encoder(EncodeSession& s, PixelBuffer<Sample> const& p) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_compress(&s.cinfo);
  s.created = true;
  s.cinfo.dest = &s.dest.pub;
  configure(s.cinfo, p.width, p.height);
  jpeg_start_compress(&s.cinfo, TRUE);
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    rgb_row(p, s.cinfo.next_scanline, s.row.data());
    JSAMPROW row = s.row.data();
    jpeg_write_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_compress(&s.cinfo);
  return true;
}

template <class Sample>
Result<std::string> encode(PixelBuffer<Sample> const& p) {
  if (p.width == 0 || p.height == 0 || p.channels == 0 || p.channels > 4 ||
      p.samples.size() != std::size_t{p.width} * p.height * p.channels)
    return fail("nothing to encode");
  EncodeSession s;
  s.cinfo.err = jpeg_std_error(&s.errors.pub);
  s.errors.pub.error_exit = raise_error;
  s.errors.pub.output_message = on_output_message;
  s.dest.out = &s.out;
  s.dest.pub.init_destination = on_init_destination;
  s.dest.pub.empty_output_buffer = on_empty_output;
  s.dest.pub.term_destination = on_term_destination;
  s.row.resize(std::size_t{p.width} * 3);
  if (!run_encoder(s, p)) return fail("the JPEG encoder failed");
  return std::move(s.out);
}

}  // namespace

Result<std::string> encode_thumbnail_jpeg(Picture const& picture) {
  return std::visit([](auto const& pixels) { return encode(pixels); }, picture);
}

}  // namespace vt::server
