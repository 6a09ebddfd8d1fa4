#include "integration/big_picture.hpp"

#include <zlib.h>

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

}  // namespace vt::test
