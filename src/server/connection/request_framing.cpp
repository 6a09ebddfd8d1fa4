#include "server/connection/request_framing.hpp"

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

// What a parser's field costs besides its bytes: Beast keeps each in a node of its own, linked
// into a list and a tree (about 56 bytes on a 64-bit system), behind an allocator's header.
constexpr std::size_t kFieldCost = 96;

std::size_t fields_cost(std::string_view lines) {
  return lines.size() + kFieldCost * static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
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

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); }

// reg-name or IPv4 address (RFC 3986 section 3.2.2): unreserved, sub-delims, percent-encoded.
bool is_host_name(std::string_view s) {
  constexpr std::string_view kAlso = "-._~!$&'()*+,;=";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
    } else if (!is_alnum(s[i]) && kAlso.find(s[i]) == std::string_view::npos) {
      return false;
    }
  }
  return !s.empty();
}

// IP-literal without its brackets: an IPv6 address, or the future forms "v1.x".
bool is_ip_literal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_hex(c) || c == ':' || c == '.' || c == 'v'; });
}

// uri-host [ ":" port ] (RFC 9110 section 7.2); no user information.
bool is_authority(std::string_view s) {
  std::string_view host = s, port;
  if (s.starts_with('[')) {
    std::size_t const close = s.find(']');
    if (close == std::string_view::npos || !is_ip_literal(s.substr(1, close - 1))) return false;
    std::string_view const rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    std::size_t const colon = s.find(':');
    host = s.substr(0, colon);
    if (colon != std::string_view::npos) port = s.substr(colon + 1);
    if (!is_host_name(host)) return false;
  }
  return is_digits(port);
}

// Splits "http://authority/path?query" into its authority and "/path?query"; none when the
// target is not in absolute form for a scheme this server speaks.
std::optional<std::pair<std::string_view, std::string>> split_absolute_form(std::string_view target) {
  std::string_view rest;
  for (std::string_view const scheme : {"http://", "https://"})
    if (target.size() >= scheme.size() && boost::beast::iequals(target.substr(0, scheme.size()), scheme))
      rest = target.substr(scheme.size());
  if (rest.empty()) return std::nullopt;
  std::size_t const end = rest.find_first_of("/?");
  std::string_view const tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string path;
  path.reserve(tail.size() + 1);
  if (!tail.starts_with('/')) path += '/';
  path += tail;
  return std::pair{rest.substr(0, end), std::move(path)};
}

bool is_absolute_form(std::string_view target) { return target.find("://") != std::string_view::npos && !target.starts_with('/'); }

}  // namespace

std::optional<Reply> settle_target(http::request_header<>& header) {
  auto const [first, last] = header.equal_range(http::field::host);
  std::size_t const hosts = static_cast<std::size_t>(std::distance(first, last));
  // An empty Host is allowed: it names a target URI without an authority (RFC 9110 section 7.2).
  if (hosts > 1 || (hosts == 0 && header.version() >= 11)) return failure_reply(FailureKind::bad_request);
  if (hosts == 1 && !first->value().empty() && !is_authority(view(first->value())))
    return failure_reply(FailureKind::bad_request);

  std::string_view const target = view(header.target());
  if (!is_absolute_form(target)) return std::nullopt;
  auto split = split_absolute_form(target);
  // An http URI with no host, or with user information, is not one a server may act on
  // (RFC 9110 sections 4.2.1 and 4.2.4).
  if (!split || !is_authority(split->first)) return failure_reply(FailureKind::bad_request);
  std::string const authority(split->first);
  header.set(http::field::host, authority);
  header.target(split->second);
  return std::nullopt;
}

std::optional<Reply> framing_refusal(bool folded_line, http::request_header<> const& header, bool parsed_chunked) {
  if (folded_line || !content_length_is_single(header)) return failure_reply(FailureKind::bad_request);
  if (auto kind = transfer_encoding_refusal(header, parsed_chunked)) return failure_reply(*kind);
  return std::nullopt;
}

std::size_t HeaderRecorder::cost() const { return taken_ + kFieldCost * lines_; }

std::size_t HeaderRecorder::pay_for(std::string_view held) {
  held = held.substr(0, left());
  std::size_t const lines = held.rfind('\n');
  if (lines == std::string_view::npos) return 0;
  std::size_t const cost = this->cost() + fields_cost(held.substr(0, lines + 1));
  if (cost <= paid_) return 0;
  if (!buffer_.hold_besides(cost)) return buffer_.lacks_besides(cost);
  paid_ = cost;
  return 0;
}

void HeaderRecorder::took(std::string_view bytes) {
  if (bytes.empty()) return;
  taken_ += bytes.size();
  auto const blank = [](char c) { return c == ' ' || c == '\t'; };
  if (at_line_start_ && blank(bytes.front())) folded_ = true;
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    ++lines_;
    if (at + 1 < bytes.size() && blank(bytes[at + 1])) folded_ = true;
  }
  at_line_start_ = bytes.back() == '\n';
}

void HeaderRecorder::settle() {
  buffer_.hold_besides(cost());
  paid_ = cost();
}

}  // namespace vt::server
