// The Range header against a file size of the input's choosing.
#include "fuzz_check.hpp"

#include "server/files/file_reply.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Small sizes most of the time, so that the edges of the file are hit; any size now and then.
  std::uint64_t const file_size = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 4096)
                                                      : input.ConsumeIntegral<std::uint64_t>();
  std::string const header = input.ConsumeRemainingBytesAsString();

  server::RangeDecision const decision = server::parse_range(header, file_size);
  if (auto const* range = std::get_if<server::ByteRange>(&decision)) {
    // A served range is never empty and never reaches past the end of the file.
    VT_FUZZ_CHECK(range->length > 0);
    VT_FUZZ_CHECK(range->start < file_size);
    VT_FUZZ_CHECK(range->length <= file_size - range->start);
  }
  if (std::holds_alternative<server::Unsatisfiable>(decision)) VT_FUZZ_CHECK(header.starts_with("bytes="));
  VT_FUZZ_CHECK(std::holds_alternative<server::WholeFile>(server::parse_range(std::nullopt, file_size)));

  // A number reads back as its own digits, less a "+" and leading zeros.
  if (auto const n = server::parse_u64_text(header)) {
    std::string digits = header.substr(header.starts_with('+') ? 1 : 0);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    VT_FUZZ_CHECK(digits == std::to_string(*n));
  }
  return 0;
}
