// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit, which must not return:
// ours longjmps back to the one frame that called setjmp. That frame and every callback between
// it and libjpeg hold no object with a destructor, so the jump skips none.
#include "server/thumb/image_decode_detail.hpp"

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
// A file of several scans reads the picture once per scan (a scan of one component counts its
// share): work allowed beyond the output rows, in whole pictures. libjpeg's own progressive script
// reads about five; one scan per coefficient band and component reads 64.
constexpr std::uint64_t kScanPasses = 100;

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
  JpegSession(platform::File const& file, DecodeBudget& budget) : reader(file, budget.cancel()), budget(budget) {}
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
  DecodeBudget& budget;
  bool created = false;
  bool refused = false;               // over the memory limit (not damage)
  bool reading_scans = false;         // jpeg_start_decompress reads every scan of a multi-scan file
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

// While a multi-scan file is read, libjpeg reports progress before each row of blocks it reads
// (or each marker): one row of blocks, of the components the current scan holds.
void on_progress(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number > kMaxScans) raise_error(common);
  auto* s = static_cast<JpegSession*>(cinfo->client_data);
  if (!s->reading_scans) return;
  std::uint64_t const rows = std::uint64_t{DCTSIZE} * static_cast<unsigned>(cinfo->max_v_samp_factor);
  std::uint64_t const share = saturating_mul(rows * cinfo->image_width, static_cast<unsigned>(cinfo->comps_in_scan));
  if (!s->budget.spend_work(share / static_cast<unsigned>(std::max(cinfo->num_components, 1)))) raise_error(common);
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
  s.cinfo.client_data = &s;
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
bool admit(JpegSession& s) {
  DecodeBudget& budget = s.budget;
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
  if (coefficients > 0) budget.allow_work(saturating_mul(saturating_mul(header.width, header.height), kScanPasses));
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
bool run_decoder(JpegSession& s) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.src = &s.source.pub;
  s.cinfo.progress = &s.progress;
  jpeg_read_header(&s.cinfo, TRUE);
  choose_output(s.cinfo);
  jpeg_calc_output_dimensions(&s.cinfo);
  if (!admit(s)) return false;
  s.reading_scans = jpeg_has_multiple_scans(&s.cinfo);
  jpeg_start_decompress(&s.cinfo);
  s.reading_scans = false;
  std::size_t const stride = std::size_t{s.pixels.width} * s.pixels.channels;
  bool const cmyk = !s.cmyk_row.empty();
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JDIMENSION const y = s.cinfo.output_scanline;
    if (!s.budget.spend_work(s.pixels.width)) return false;
    JSAMPROW row = cmyk ? s.cmyk_row.data() : s.pixels.samples.data() + stride * y;
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) return false;
    if (cmyk) store_row(s, y);
  }
  return true;
}

}  // namespace

Result<Picture> decode_jpeg(platform::File const& file, DecodeBudget& budget) {
  JpegSession session(file, budget);
  install_callbacks(session);
  if (!run_decoder(session)) return session.refused ? over_limit() : stopped(budget, "jpeg");
  return Picture(std::move(session.pixels));
}

}  // namespace vt::server::detail
