#include "integration/big_picture.hpp"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::test {

namespace {

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_chunk(std::ofstream& out, char const* type, std::string const& data) {
  std::string chunk;
  put_be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  auto const* typed = reinterpret_cast<Bytef const*>(chunk.data() + 4);
  put_be32(chunk, static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(data.size() + 4))));
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Feeds `rows` rows of filter byte 0 and `width` zero samples through deflate; every full output
// buffer becomes one IDAT chunk.
void put_image_data(std::ofstream& out, std::uint32_t width, std::uint32_t rows) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  std::vector<Bytef> const row(std::size_t{width} + 1, 0);
  std::string buffer(1 << 20, '\0');
  auto drain = [&](int flush) {
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      std::size_t const made = buffer.size() - z.avail_out;
      if (made > 0) put_chunk(out, "IDAT", buffer.substr(0, made));
    } while (z.avail_out == 0);
  };
  for (std::uint32_t y = 0; y < rows; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  deflateEnd(&z);
}

void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// LZW codes packed least significant bit first, as GIF stores them.
class CodeWriter {
 public:
  void put(unsigned code, int width) {
    bits_ |= std::uint32_t{code} << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_ += static_cast<char>(bits_ & 0xff);
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  std::string finish() {
    if (count_ > 0) bytes_ += static_cast<char>(bits_ & 0xff);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
  std::uint32_t bits_ = 0;
  int count_ = 0;
};

// `pixels` of colour 0 with a minimum code size of 2. After a literal pixel, each code names the
// entry the decoder is about to define (the previous string plus its first pixel), so the runs
// grow by one pixel a code until the table holds 4096 entries; then the longest entry repeats and
// literal pixels make up the rest. `running` and `width` follow giflib's decoder: one more code
// each read, and one more bit once `running` passes the width's range.
std::string constant_lzw(std::uint64_t pixels) {
  constexpr unsigned kClear = 4, kEnd = 5, kLongest = 4095;
  CodeWriter out;
  int width = 3;
  unsigned running = kEnd + 1;
  auto emit = [&](unsigned code) {
    out.put(code, width);
    if (running <= kLongest + 1) ++running;
    if (running > (1u << width) && width < 12) ++width;
  };
  out.put(kClear, width);
  emit(0);
  std::uint64_t left = pixels - 1;
  std::uint64_t run = 1;  // what the last code gave
  while (left > 0) {
    if (running <= kLongest + 1 && run + 1 <= left) {
      emit(running - 1);
      left -= ++run;
    } else if (running > kLongest + 1 && run <= left) {
      emit(kLongest);
      left -= run;
    } else {
      emit(0);
      left -= 1;
    }
  }
  out.put(kEnd, width);
  return out.finish();
}

}  // namespace

void write_blank_grey_png(std::filesystem::path const& file, std::uint32_t width, std::uint32_t height) {
  std::ofstream out(file, std::ios::binary);
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter variants, no interlace
  put_chunk(out, "IHDR", header);
  put_image_data(out, width, height);
  put_chunk(out, "IEND", "");
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_gif_frame_bomb(std::filesystem::path const& file, std::uint16_t screen_width, std::uint16_t screen_height,
                          std::uint16_t frame_width, std::uint16_t frame_height, bool interlaced) {
  std::string gif = "GIF89a";
  put_le16(gif, screen_width);
  put_le16(gif, screen_height);
  gif += std::string("\xf0\x00\x00", 3);               // a global table of two colours
  gif += std::string("\xc8\x1e\x1e\x00\x00\x00", 6);  // red, black
  gif += '\x2c';
  put_le16(gif, 0);
  put_le16(gif, 0);
  put_le16(gif, frame_width);
  put_le16(gif, frame_height);
  gif += interlaced ? '\x40' : '\x00';
  gif += '\x02';  // minimum code size
  std::string const data = constant_lzw(std::uint64_t{frame_width} * frame_height);
  for (std::size_t at = 0; at < data.size(); at += 255) {
    std::size_t const n = std::min<std::size_t>(255, data.size() - at);
    gif += static_cast<char>(n);
    gif.append(data, at, n);
  }
  gif += '\x00';
  gif += '\x3b';
  std::ofstream out(file, std::ios::binary);
  out.write(gif.data(), static_cast<std::streamsize>(gif.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace vt::test
