// The strict JSON reader. What it accepts must survive a round trip through our own writer and
// be what the lenient reader reads too.
#include "fuzz_check.hpp"

#include "core/json_strict.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  auto const parsed = parse_json_strict(text);
  if (!parsed) {
    VT_FUZZ_CHECK(!parsed.error().text.empty());
    return 0;
  }
  VT_FUZZ_CHECK(!text.starts_with("\xEF\xBB\xBF"));
  auto const again = parse_json_strict(parsed->dump());
  VT_FUZZ_CHECK(again && *again == *parsed);
  VT_FUZZ_CHECK(nlohmann::ordered_json::parse(text, nullptr, false) == *parsed);
  return 0;
}
