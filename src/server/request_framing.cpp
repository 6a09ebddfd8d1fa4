#include "server/request_framing.hpp"

#include "core/text_pieces.hpp"
#include "server/failure_status.hpp"

#include <algorithm>
#include <vector>

namespace vt::server {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

// A line that starts with a blank or a tab continues the previous one (obs-fold, RFC 9112
// section 5.2); a proxy may read it as a field of its own.
bool has_folded_line(std::string_view raw) {
  for (std::size_t at = raw.find('\n'); at != std::string_view::npos && at + 1 < raw.size(); at = raw.find('\n', at + 1))
    if (raw[at + 1] == ' ' || raw[at + 1] == '\t') return true;
  return false;
}

// One Content-Length line holding one decimal number; Beast lets "5, 5" and repeated equal lines pass.
bool content_length_is_single(http::request_header<> const& header) {
  auto [first, last] = header.equal_range("content-length");
  if (first == last) return true;
  std::string_view const value = trim_blanks(view(first->value()));
  bool const digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits && std::next(first) == last;
}

// The transfer codings of every Transfer-Encoding line, as one list (RFC 9110 section 5.3), with
// empty list elements skipped (RFC 9110 section 5.6.1).
std::vector<std::string_view> transfer_codings(http::request_header<> const& header) {
  std::vector<std::string_view> codings;
  auto [first, last] = header.equal_range("transfer-encoding");
  for (auto it = first; it != last; ++it)
    for_each_piece(view(it->value()), ',', [&](std::string_view piece) {
      if (!(piece = trim_blanks(piece)).empty()) codings.push_back(piece);
      return true;
    });
  return codings;
}

bool is_chunked(std::string_view coding) { return boost::beast::iequals(coding, "chunked"); }

// RFC 9112 section 6.1: chunked must be the final coding, applied once, on HTTP/1.1 only, and not
// alongside a Content-Length; any coding before it is one we cannot undo.
std::optional<FailureKind> transfer_encoding_refusal(http::request_header<> const& header, bool parsed_chunked) {
  if (header.find("transfer-encoding") == header.end()) return std::nullopt;
  if (header.version() < 11 || header.find("content-length") != header.end()) return FailureKind::bad_request;
  auto const codings = transfer_codings(header);
  if (codings.empty() || !is_chunked(codings.back()) || !parsed_chunked) return FailureKind::bad_request;
  if (std::any_of(codings.begin(), codings.end() - 1, is_chunked)) return FailureKind::bad_request;
  if (codings.size() > 1) return FailureKind::not_implemented;
  return std::nullopt;
}

}  // namespace

std::optional<Reply> framing_refusal(std::string_view raw_header, http::request_header<> const& header,
                                     bool parsed_chunked) {
  if (has_folded_line(raw_header) || !content_length_is_single(header)) return failure_reply(FailureKind::bad_request);
  if (auto kind = transfer_encoding_refusal(header, parsed_chunked)) return failure_reply(*kind);
  return std::nullopt;
}

void HeaderRecorder::consume(std::size_t n) {
  auto const data = buffer_.cdata();
  bytes_.append(static_cast<char const*>(data.data()), std::min(n, data.size()));
  buffer_.consume(n);
}

}  // namespace vt::server
