/*
 * Serves the embedded asset table: find_asset maps a request path to its entry, and expand_brotli
 * turns that entry's compressed bytes into the file's content under a size cap.
 */
#include "desktop/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vt::desktop {

Asset const* find_asset(std::span<Asset const> assets, std::string_view request_path, std::string_view page) {
  // An empty path and "/" both name the configured page; every other path must match an entry
  // exactly, found by a linear scan.
  if (request_path.empty() || request_path == "/") request_path = page;
  auto const it = std::ranges::find(assets, request_path, &Asset::path);
  return it == assets.end() ? nullptr : &*it;
}

Result<std::string> expand_brotli(std::string_view compressed, std::size_t max_bytes) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("out of memory for the Brotli decoder");
  std::string out;
  auto const* next_in = reinterpret_cast<uint8_t const*>(compressed.data());
  std::size_t avail_in = compressed.size();
  std::array<uint8_t, 64 * 1024> chunk{};
  for (;;) {
    uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    auto const r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    std::size_t const made = chunk.size() - avail_out;
    // Checked before appending, so out never passes max_bytes: with 10 bytes left and 20 made, it
    // fails.
    if (out.size() + made > max_bytes) return fail("expanded asset larger than allowed");
    out.append(reinterpret_cast<char const*>(chunk.data()), made);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // All input was given at once, so a decoder still wanting input means the data ends early;
    // needing more output loops to drain another 64 KiB chunk.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("truncated Brotli data");
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return fail(std::string("corrupt Brotli data: ") +
                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

}  // namespace vt::desktop
