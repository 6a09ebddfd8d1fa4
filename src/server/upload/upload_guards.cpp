#include "server/upload/upload_guards.hpp"

#include "core/unicode.hpp"
#include "platform/upload_fs.hpp"
#include "server/failure_status.hpp"
#include "server/files/file_reply.hpp"
#include "server/files/path_resolve.hpp"

namespace vt::server {

namespace {

// C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

// Windows refuses these in every name; ":" is also caught by is_bad_windows_component.
bool has_windows_reserved_character(std::string_view text) {
  return text.find_first_of("<>:\"|?*") != std::string_view::npos;
}

// Device names Windows reserves beyond the base list: the console names, the superscript ports,
// and any device name with blanks before its extension ("nul .txt").
bool is_other_windows_device_name(std::string_view piece) {
  std::string_view stem = piece.substr(0, piece.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string const lower = ascii_lower(stem);
  for (std::string_view const name : {"conin$", "conout$", "com\u00b9", "com\u00b2", "com\u00b3", "lpt\u00b9",
                                      "lpt\u00b2", "lpt\u00b3"})
    if (lower == name) return true;
  return !stem.empty() && is_bad_windows_component(stem);
}

// A piece that Windows, or our own path handling, would not take as one folder name.
bool is_refused_piece(std::string_view piece) {
  return piece.empty() || piece.size() > kMaxUploadNameBytes || piece == "." || piece == ".." ||
         !is_valid_utf8(piece) || has_control_character(piece) ||
         has_windows_reserved_character(piece) || is_bad_windows_component(piece) ||
         is_other_windows_device_name(piece);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view trim_separators(std::string_view text) {
  while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view host_part(std::string_view text) { return text.substr(0, text.find(':')); }

}  // namespace

std::optional<Reply> check_same_origin(http::fields const& headers) {
  auto const origin = first_header(headers, "origin");
  if (!origin || !is_visible_header_text(*origin)) return std::nullopt;
  std::string_view origin_host = *origin;
  if (auto const scheme_end = origin_host.find("://"); scheme_end != std::string_view::npos)
    origin_host.remove_prefix(scheme_end + 3);
  std::string_view request_host;
  if (auto const host = first_header(headers, "host"); host && is_visible_header_text(*host)) request_host = *host;
  // Ports play no part: the page may be reached through a tunnel that rewrites them.
  if (ascii_lower(host_part(origin_host)) == ascii_lower(host_part(request_host))) return std::nullopt;
  return json_error(FailureKind::forbidden, "cross_origin");
}

std::optional<std::string> sanitize_upload_name(std::string_view name) {
  std::string_view const trimmed = trim_white_space(name);
  if (trimmed.size() > kMaxUploadNameBytes) return std::nullopt;
  if (trimmed.find_first_of("/\\") != std::string_view::npos || is_refused_piece(trimmed)) return std::nullopt;
  // The server's own hidden files: a restart removes every file of that form as its leftover.
  if (platform::is_upload_file_name(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> sanitize_query_name(std::optional<std::string> const& value) {
  if (!value) return std::nullopt;
  return sanitize_upload_name(*value);
}

std::optional<std::uint64_t> parse_query_u64(std::optional<std::string> const& value) {
  if (!value) return std::nullopt;
  return parse_u64_text(*value);
}

std::optional<std::uint64_t> request_content_length(http::fields const& headers) {
  auto const value = first_header(headers, "content-length");
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  return parse_u64_text(*value);
}

std::optional<std::vector<std::string>> parse_upload_subpath(std::optional<std::string> const& value) {
  std::vector<std::string> pieces;
  std::string_view rest = value ? trim_separators(*value) : std::string_view{};
  while (!rest.empty()) {
    std::size_t const end = std::min(rest.find('/'), rest.find('\\'));
    std::string_view const piece = rest.substr(0, end);
    if (is_refused_piece(piece) || pieces.size() == kMaxUploadPathPieces) return std::nullopt;
    pieces.emplace_back(piece);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return pieces;
}

bool is_valid_upload_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 80) return false;
  for (char const c : id) {
    bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vt::server
