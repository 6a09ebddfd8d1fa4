// One picture decoder (chosen by VT_FUZZ_IMAGE_FORMAT at build time) over any bytes, read from a
// real file as the thumbnail route reads it. The memory limit is lowered so that pictures which
// promise huge sizes are refused quickly instead of filling the fuzzer's memory.
#include "fuzz_check.hpp"

#include "server/thumb/image_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include <sys/mman.h>
#include <unistd.h>

using namespace vt;

namespace {

constexpr std::uint64_t kFuzzMemoryLimit = 8 * 1024 * 1024;

// An anonymous in-memory file, rewritten for each input and opened once more the way the server
// opens files, so the decoder reads through its own descriptor.
struct InputFile {
  int fd = ::memfd_create("vt-fuzz-image", 0);
  platform::File file;
  InputFile() {
    auto opened = platform::File::open_read("/proc/self/fd/" + std::to_string(fd));
    VT_FUZZ_CHECK(fd >= 0 && opened);
    file = std::move(*opened);
  }
  void set(std::uint8_t const* data, std::size_t size) {
    VT_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    for (std::size_t done = 0; done < size;) {
      ssize_t const n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      VT_FUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
  }
};

template <class Sample>
void check_pixels(server::PixelBuffer<Sample> const& pixels) {
  VT_FUZZ_CHECK(pixels.width > 0 && pixels.height > 0 && pixels.channels >= 1 && pixels.channels <= 4);
  VT_FUZZ_CHECK(pixels.samples.size() == std::size_t{pixels.width} * pixels.height * pixels.channels);
  VT_FUZZ_CHECK(pixels.samples.size() * sizeof(Sample) <= kFuzzMemoryLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static InputFile input;
  input.set(data, size);
  auto const picture = server::decode_image(input.file, server::ImageFormat::VT_FUZZ_IMAGE_FORMAT, kFuzzMemoryLimit);
  if (picture) std::visit([](auto const& pixels) { check_pixels(pixels); }, *picture);
  else VT_FUZZ_CHECK(!picture.error().text.empty());
  return 0;
}
