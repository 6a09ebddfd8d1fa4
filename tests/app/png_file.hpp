#pragma once
// Reads PNG files the way a strict viewer would: the chunk list with checked CRCs, the header's
// fields, and the pixels through libpng, for tests of the pictures the program writes.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

struct PngChunk {
  std::string type;
  std::string data;
  bool crc_ok = false;
};

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, compression = 0, filter = 0, interlace = 0;
};

inline std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  auto const byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Every chunk in file order; empty when the signature is wrong. A chunk cut short ends the list
// with a chunk of type "truncated".
inline std::vector<PngChunk> png_chunks(std::string_view file) {
  std::vector<PngChunk> chunks;
  if (!file.starts_with("\x89PNG\r\n\x1a\n")) return chunks;
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12 || file.size() - at - 12 < big_endian_u32(file, at)) {
      chunks.push_back({"truncated", {}, false});
      break;
    }
    std::uint32_t const length = big_endian_u32(file, at);
    std::string_view const type_and_data = file.substr(at + 4, 4 + std::size_t{length});
    auto const crc = ::crc32(0, reinterpret_cast<Bytef const*>(type_and_data.data()),
                             static_cast<uInt>(type_and_data.size()));
    chunks.push_back({std::string(type_and_data.substr(0, 4)), std::string(type_and_data.substr(4)),
                      crc == big_endian_u32(file, at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

inline PngHeader png_header(PngChunk const& ihdr) {
  std::string_view const d = ihdr.data;
  if (ihdr.type != "IHDR" || d.size() != 13) return {};
  return {big_endian_u32(d, 0), big_endian_u32(d, 4), static_cast<unsigned char>(d[8]),
          static_cast<unsigned char>(d[9]), static_cast<unsigned char>(d[10]),
          static_cast<unsigned char>(d[11]), static_cast<unsigned char>(d[12])};
}

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // row by row, `channels` bytes each
};

// Pixels as 8-bit grey (channels 1) or RGBA (channels 4); no pixels when libpng refuses the file.
inline DecodedPng decode_png(std::string_view file, int channels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return {};
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  DecodedPng out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) return {};
  return out;
}

}  // namespace vt::test
