// Query member lookup with a key of the input's choosing, and percent-decoding on its own.
#include "fuzz_check.hpp"

#include "core/unicode.hpp"
#include "server/connection/query.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string const key = input.ConsumeRandomLengthString(16);
  std::string const query = input.ConsumeRemainingBytesAsString();

  auto const value = server::query_param(query, key);
  // A found member starts the query or follows an "&", and reads "key=".
  if (value) {
    std::string const member = key + "=";
    VT_FUZZ_CHECK(query.starts_with(member) || query.find("&" + member) != std::string::npos);
    VT_FUZZ_CHECK(is_valid_utf8(*value));
  }
  std::string const decoded = server::percent_decode_lossy(query);
  VT_FUZZ_CHECK(is_valid_utf8(decoded));
  // Without a "%" there is nothing to decode: valid text passes through unchanged.
  if (query.find('%') == std::string::npos && is_valid_utf8(query)) VT_FUZZ_CHECK(decoded == query);
  return 0;
}
