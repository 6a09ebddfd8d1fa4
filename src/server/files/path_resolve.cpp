#include "server/files/path_resolve.hpp"

#include "core/text_pieces.hpp"

#include <array>
#include <string>
#include <system_error>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kDeviceNames = {"CON", "PRN", "AUX", "NUL"};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows reserves these names whatever extension follows, so "con.txt" is as bad as "con".
bool is_reserved_device_name(std::string_view piece) {
  std::string stem(piece.substr(0, piece.find('.')));
  for (char& c : stem) c = ascii_upper(c);
  for (std::string_view name : kDeviceNames)
    if (stem == name) return true;
  bool const numbered = stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9';
  return numbered && (stem.starts_with("COM") || stem.starts_with("LPT"));
}

fs::path canonical_or_same(fs::path const& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  return ec ? path : canon;
}

// Whole components: /share/ab is not inside /share/a.
bool is_within(fs::path const& target, fs::path const& base) {
  fs::path const rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

bool is_bad_windows_component(std::string_view piece) {
  if (piece.empty()) return false;
  if (piece.back() == ' ' || piece.back() == '.') return true;
  if (piece.find(':') != std::string_view::npos) return true;
  return is_reserved_device_name(piece);
}

std::optional<std::string> clean_visitor_path(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return std::nullopt;
  std::string clean;
  clean.reserve(rel.size());
  bool const ok = for_each_piece(rel, '/', [&clean](std::string_view piece) {
    if (piece.empty()) return true;  // a doubled or trailing "/"
    if (piece == "." || piece == ".." || is_bad_windows_component(piece)) return false;
    if (!clean.empty()) clean += '/';
    clean += piece;
    return true;
  });
  if (!ok) return std::nullopt;
  return clean;
}

std::optional<fs::path> resolve_visitor_path(fs::path const& root, std::string_view rel) {
  return resolve_visitor_path(root, VisitorPath(rel));
}

std::optional<fs::path> resolve_visitor_path(fs::path const& root, VisitorPath const& rel) {
  if (rel.refused()) return std::nullopt;
  fs::path const base = canonical_or_same(root);
  fs::path target = rel.clean().empty() ? base : base / rel.clean();
  // Links are followed, so a link inside the share that leads out of it is refused here. A path
  // that does not exist keeps its joined form; the caller answers 404 for it.
  target = canonical_or_same(target);
  if (!is_within(target, base)) return std::nullopt;
  return target;
}

}  // namespace vt::server
