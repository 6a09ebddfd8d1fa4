#include "server/zip/zip_deflate.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace vt::server {

namespace {

constexpr std::size_t kOutBuffer = 64 * 1024;
// Entry sizes are written in 32-bit fields; a source that grows past them mid-copy is refused.
constexpr std::uint64_t kMaxEntrySize = std::numeric_limits<std::uint32_t>::max();

// Takes the compressed output: memory first, a scratch file once the memory bound is reached.
class Spool {
 public:
  Spool(DeflatedData& data, std::filesystem::path const& scratch_dir, std::size_t memory)
      : data_(data), scratch_dir_(scratch_dir), memory_(memory) {}

  ZipResult<void> put(char const* bytes, std::size_t n) {
    data_.compressed_size += n;
    if (!data_.spill && data_.head.size() + n <= memory_) {
      data_.head.append(bytes, n);
      return {};
    }
    if (!data_.spill) {
      auto file = platform::OutputFile::create_scratch(scratch_dir_);
      if (!file) return file.error();
      data_.spill = std::move(*file);
    }
    if (auto written = data_.spill->write_all(std::span<char const>(bytes, n)); !written) return written.error();
    return {};
  }

 private:
  DeflatedData& data_;
  std::filesystem::path const& scratch_dir_;
  std::size_t const memory_;
};

}  // namespace

struct Deflater::Stream {
  z_stream z{};
  bool ready = false;
  std::array<char, kZipCopyBuffer> in{};
  std::array<char, kOutBuffer> out{};

  // Feeds one buffer of input (none with Z_FINISH) and hands every output byte to the spool.
  ZipResult<void> pump(std::size_t in_size, int flush, Spool& spool) {
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in_size);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      if (::deflate(&z, flush) == Z_STREAM_ERROR) return fail("deflate failed");
      std::size_t const produced = out.size() - z.avail_out;
      if (produced > 0)
        if (auto put = spool.put(out.data(), produced); !put) return put;
    } while (z.avail_out == 0);
    return {};
  }
};

Deflater::Deflater() : stream_(std::make_unique<Stream>()) {
  // Negative window bits: raw deflate, as ZIP entries carry no zlib header.
  stream_->ready = ::deflateInit2(&stream_->z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (stream_->ready) ::deflateEnd(&stream_->z);
}

ZipResult<DeflatedData> Deflater::deflate_file(platform::File const& source, std::filesystem::path const& scratch_dir,
                                            std::size_t memory, std::atomic<bool> const& stop) {
  if (!stream_->ready || ::deflateReset(&stream_->z) != Z_OK) return fail("cannot start deflate");
  DeflatedData data;
  Spool spool(data, scratch_dir, memory);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return fail("stopped");
    auto n = source.read_at(data.size, std::span<char>(stream_->in.data(), stream_->in.size()));
    if (!n) return n.error();
    data.size += *n;
    if (data.size > kMaxEntrySize) return fail("a file grew past 4 GiB while it was being packed");
    crc = ::crc32(crc, reinterpret_cast<Bytef const*>(stream_->in.data()), static_cast<uInt>(*n));
    if (auto pumped = stream_->pump(*n, *n == 0 ? Z_FINISH : Z_NO_FLUSH, spool); !pumped) return pumped.error();
    if (*n == 0) break;
  }
  data.crc = static_cast<std::uint32_t>(crc);
  return data;
}

}  // namespace vt::server
