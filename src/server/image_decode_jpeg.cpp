// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit, which must not return:
// ours longjmps back to the one frame that called setjmp. That frame and every callback between
// it and libjpeg hold no object with a destructor, so the jump skips none.
#include "server/image_decode_detail.hpp"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace vt::server::detail {

namespace {

// A progressive file may hold any number of scans; past this many it is refused rather than
// decoded for minutes.
constexpr int kMaxScans = 1000;

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

struct JpegSource {
  jpeg_source_mgr pub;
  FileByteReader* reader;
};

// One decode: libjpeg's state, the callbacks' context and the output.
struct JpegSession {
  JpegSession(platform::File const& file, std::atomic<bool> const* cancel) : reader(file, cancel) {}
  ~JpegSession() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  JpegSession(JpegSession const&) = delete;
  JpegSession& operator=(JpegSession const&) = delete;

  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  JpegSource source{};
  jpeg_progress_mgr progress{};
  FileByteReader reader;
  bool created = false;
  bool refused = false;               // over the memory limit (not damage)
  PixelBuffer<std::uint8_t> pixels;
  std::vector<std::uint8_t> cmyk_row;  // CMYK files are read a row at a time and turned into RGB
};

[[noreturn]] void raise_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings that mean the picture data itself is broken count as errors; the harmless ones
// (extraneous bytes between markers, unknown JFIF revisions) are ignored.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  int const code = cinfo->err->msg_code;
  if (code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
      code == JWRN_MUST_RESYNC || code == JWRN_JPEG_EOF || code == JWRN_NOT_SEQUENTIAL)
    raise_error(cinfo);
}

void on_output_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) raise_error(cinfo);
}

void on_init_source(j_decompress_ptr) {}
void on_term_source(j_decompress_ptr) {}

// The end of the file before the end-of-image marker is a truncated picture: an error.
boolean on_fill_input(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  std::span<std::uint8_t const> const chunk = src->reader->next_chunk();
  if (chunk.empty()) {
    cinfo->err->msg_code = JERR_INPUT_EOF;
    raise_error(reinterpret_cast<j_common_ptr>(cinfo));
  }
  src->pub.next_input_byte = chunk.data();
  src->pub.bytes_in_buffer = chunk.size();
  return TRUE;
}

void on_skip_input(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  auto const n = static_cast<std::size_t>(count);
  if (n <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  src->reader->skip(n - src->pub.bytes_in_buffer);
  src->pub.bytes_in_buffer = 0;
}

void install_callbacks(JpegSession& s) {
  s.cinfo.err = jpeg_std_error(&s.errors.pub);
  s.errors.pub.error_exit = raise_error;
  s.errors.pub.emit_message = on_message;
  s.errors.pub.output_message = on_output_message;
  s.source.reader = &s.reader;
  s.source.pub.init_source = on_init_source;
  s.source.pub.fill_input_buffer = on_fill_input;
  s.source.pub.skip_input_data = on_skip_input;
  s.source.pub.resync_to_restart = jpeg_resync_to_restart;
  s.source.pub.term_source = on_term_source;
  s.progress.progress_monitor = on_progress;
}

// Grey stays grey; CMYK and YCCK become RGB through our own row conversion; the rest is RGB.
void choose_output(jpeg_decompress_struct& cinfo) {
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE)
    cinfo.out_color_space = JCS_GRAYSCALE;
  else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    cinfo.out_color_space = JCS_CMYK;
  else
    cinfo.out_color_space = JCS_RGB;
}

// A file of several scans (progressive ones) is decoded through a buffer holding every DCT
// coefficient of the picture: 64 two-byte coefficients per block of each component.
std::uint64_t coefficient_memory(jpeg_decompress_struct& cinfo) {
  if (!jpeg_has_multiple_scans(&cinfo)) return 0;
  std::uint64_t bytes = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    jpeg_component_info const& c = cinfo.comp_info[i];
    std::uint64_t const across = (c.width_in_blocks + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
    std::uint64_t const down = (c.height_in_blocks + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
    bytes += saturating_mul(saturating_mul(across, down), sizeof(JBLOCK));
  }
  return bytes;
}

// Charges the pixels, a CMYK row and the coefficient buffer to the budget; the rest of libjpeg's
// own pool is limited to what the budget has left.
bool admit(JpegSession& s, MemoryBudget& budget) {
  bool const cmyk = s.cinfo.out_color_space == JCS_CMYK;
  unsigned const channels = cmyk ? 3u : static_cast<unsigned>(s.cinfo.output_components);
  ImageHeader const header{s.cinfo.output_width, s.cinfo.output_height, channels, 1};
  std::uint64_t const cmyk_row = cmyk ? std::uint64_t{header.width} * 4 : 0;
  std::uint64_t const coefficients = coefficient_memory(s.cinfo);
  auto pixels = allocate_pixels<std::uint8_t>(header, budget, cmyk_row + coefficients);
  if (!pixels) {
    s.refused = decoded_size(header) > 0;
    return false;
  }
  s.pixels = std::move(*pixels);
  s.cmyk_row.resize(static_cast<std::size_t>(cmyk_row));
  std::uint64_t const pool = budget.left() + coefficients;
  s.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(pool, LONG_MAX));
  return true;
}

// Adobe writes CMYK inverted (the usual case); plain CMYK is not.
void cmyk_to_rgb(std::uint8_t const* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned const k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      unsigned const v = inverted ? in[c] : 255u - in[c];
      out[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

void store_row(JpegSession& s, JDIMENSION y) {
  std::size_t const stride = std::size_t{s.pixels.width} * 3;
  cmyk_to_rgb(s.cmyk_row.data(), s.pixels.samples.data() + stride * y, s.pixels.width, s.cinfo.saw_Adobe_marker);
}

// Runs libjpeg; false on any error it reported or on a refusal.
bool run_decoder(JpegSession& s, MemoryBudget& budget) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.src = &s.source.pub;
  s.cinfo.progress = &s.progress;
  jpeg_read_header(&s.cinfo, TRUE);
  choose_output(s.cinfo);
  jpeg_calc_output_dimensions(&s.cinfo);
  if (!admit(s, budget)) return false;
  jpeg_start_decompress(&s.cinfo);
  std::size_t const stride = std::size_t{s.pixels.width} * s.pixels.channels;
  bool const cmyk = !s.cmyk_row.empty();
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JDIMENSION const y = s.cinfo.output_scanline;
    JSAMPROW row = cmyk ? s.cmyk_row.data() : s.pixels.samples.data() + stride * y;
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) return false;
    if (cmyk) store_row(s, y);
  }
  return true;
}

}  // namespace

Result<Picture> decode_jpeg(platform::File const& file, MemoryBudget& budget) {
  JpegSession session(file, budget.cancel());
  install_callbacks(session);
  if (!run_decoder(session, budget)) return session.refused ? over_limit() : damaged("jpeg");
  return Picture(std::move(session.pixels));
}

}  // namespace vt::server::detail
