#include "tunnel/url_capture.hpp"

#include "core/unicode.hpp"
#include "core/version.hpp"

#include <algorithm>

namespace vt::tunnel {

namespace {

constexpr std::string_view kScheme = "https://";
// "https://", at least one host character and the suffix.
constexpr std::size_t kShortestUrl = kScheme.size() + 1 + kQuickTunnelSuffix.size();

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // Lead bytes from 0xF8 upward count as 1, as do continuation bytes 0x80–0xBF, so a malformed
  // byte is stepped over one byte at a time.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A code point counts as white space when trimming it leaves nothing.
bool is_white_space(std::string_view code_point) {
  return trim_white_space(code_point).empty();
}

// Where the address that starts `text` ends: at the first Unicode white space, "|" or '"'.
std::size_t address_end(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char const c = text[i];
    if (c == '|' || c == '"') return i;
    // The min keeps a sequence cut off at the end of the text from reaching past it, so substr
    // never asks for more than is left.
    auto const len = std::min(sequence_length(static_cast<unsigned char>(c)), text.size() - i);
    if (is_white_space(text.substr(i, len))) return i;
    i += len;
  }
  return i;
}

}  // namespace

std::optional<std::string> capture_tunnel_url(std::string_view line) {
  auto const at = line.find(kScheme);
  if (at == std::string_view::npos) return std::nullopt;
  auto candidate = line.substr(at);
  candidate = candidate.substr(0, address_end(candidate));
  // The suffix may sit anywhere in the candidate, not only at its end.
  if (candidate.size() < kShortestUrl || candidate.find(kQuickTunnelSuffix) == std::string_view::npos)
    return std::nullopt;
  // Trimming happens after the length check, so a 27-byte candidate ending in "/" comes back as 26
  // bytes.
  while (!candidate.empty() && (candidate.back() == '/' || candidate.back() == ',' || candidate.back() == ')'))
    candidate.remove_suffix(1);
  return std::string(candidate);
}

void KeptLines::add(std::string line) {
  // At the limit, the oldest line is dropped before the new one is appended, so the deque never
  // holds more than kLimit lines.
  if (lines_.size() == kLimit) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string start_failure_text(KeptLines const& kept) {
  // Every kept line is searched for a rate-limit marker before any time-out text is built, so one
  // marker anywhere wins.
  for (auto const& line : kept.lines())
    for (auto marker : kRateLimitMarkers)
      if (line.find(marker) != std::string::npos) return std::string(kRateLimitedText);
  std::string joined;
  for (auto const& line : kept.lines()) {
    // Comparing addresses puts the line feed between lines only, never before the first one.
    if (&line != &kept.lines().front()) joined += '\n';
    joined += line;
  }
  std::string text(kTimedOutText);
  text += '\n';
  text += joined.empty() ? std::string(kNoOutputText) : joined;
  return text;
}

}  // namespace vt::tunnel
