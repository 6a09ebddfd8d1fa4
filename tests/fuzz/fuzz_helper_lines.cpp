// The tunnel helper's output: bytes cut into lines (in reads of any size, with a short line
// limit so that over-long lines are common), the public URL picked out of each forwarded line,
// and the failure text built from the kept lines.
#include "fuzz_check.hpp"

#include "core/unicode.hpp"
#include "core/version.hpp"
#include "tunnel/helper_output.hpp"
#include "tunnel/url_capture.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vt;

namespace {

std::vector<std::string> split_all(std::string_view bytes, std::size_t max_line, FuzzedDataProvider* reads) {
  tunnel::LineSplitter splitter(max_line);
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t const n = reads ? reads->ConsumeIntegralInRange<std::size_t>(1, bytes.size()) : bytes.size();
    splitter.feed(bytes.substr(0, n), lines);
    bytes.remove_prefix(n);
  }
  if (auto last = splitter.finish()) lines.push_back(std::move(*last));
  return lines;
}

// The lines as they are when none is over the limit: split at line feeds, a carriage return
// before a line feed removed, the last line kept only when it is not empty.
std::vector<std::string> plain_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t lf; (lf = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(lf + 1)) {
    std::string_view line = bytes.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  if (!bytes.empty()) lines.emplace_back(bytes);
  return lines;
}

void check_url(std::string const& line) {
  auto const url = tunnel::capture_tunnel_url(line);
  if (!url) return;
  VT_FUZZ_CHECK(url->starts_with("https://") && url->find(kQuickTunnelSuffix) != std::string::npos);
  VT_FUZZ_CHECK(line.find(*url) != std::string::npos);
  VT_FUZZ_CHECK(url->find_first_of(" \t\r\n|\"") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::size_t const max_line = input.ConsumeIntegralInRange<std::size_t>(1, 96);
  std::string const bytes = input.ConsumeRandomLengthString(size);
  std::vector<std::string> const lines = split_all(bytes, max_line, &input);

  // Where the reads fall makes no difference.
  VT_FUZZ_CHECK(lines == split_all(bytes, max_line, nullptr));
  bool const valid_input = is_valid_utf8(bytes);
  bool fits = true;
  tunnel::KeptLines kept;
  bool forwarding = true;
  for (auto const& line : lines) {
    VT_FUZZ_CHECK(line.size() <= max_line);
    // A cut line ends at a character boundary, so valid output stays valid.
    if (valid_input) VT_FUZZ_CHECK(is_valid_utf8(line));
    // As the forwarder does: lines go on to the URL search until the first invalid one.
    forwarding = forwarding && is_valid_utf8(line);
    if (!forwarding) continue;
    check_url(line);
    kept.add(line);
  }
  for (auto const& line : plain_lines(bytes)) fits = fits && line.size() < max_line;
  if (fits) VT_FUZZ_CHECK(lines == plain_lines(bytes));
  VT_FUZZ_CHECK(kept.lines().size() <= tunnel::KeptLines::kLimit);
  std::string const failure = tunnel::start_failure_text(kept);
  VT_FUZZ_CHECK(failure.starts_with(tunnel::kRateLimitedText) || failure.starts_with(tunnel::kTimedOutText));
  return 0;
}
