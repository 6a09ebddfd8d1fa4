#pragma once
// Turns a visitor's decoded path into a path inside the shared folder, or refuses it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::server {

// The lexical half of resolve_visitor_path, without touching the file system: `rel` with empty
// pieces dropped, its pieces joined by "/" ("" for the root); none where it would refuse the path.
std::optional<std::string> clean_visitor_path(std::string_view rel);

// A visitor's path cleaned once (clean_visitor_path), for every lookup of its request to use as
// it is: the lexical checks run once per request, not once per lookup.
class VisitorPath {
 public:
  explicit VisitorPath(std::string_view rel) : clean_(clean_visitor_path(rel)) {}
  // The lexical checks refused it.
  bool refused() const { return !clean_; }
  // Pieces joined by "/", "" for the root; only when not refused.
  std::string const& clean() const { return *clean_; }

 private:
  std::optional<std::string> clean_;
};

// None for NUL, "\", "." or ".." pieces, names Windows refuses, or a target outside the root
// (links followed). A path that does not exist still resolves; the caller answers 404.
std::optional<std::filesystem::path> resolve_visitor_path(std::filesystem::path const& root, std::string_view rel);
std::optional<std::filesystem::path> resolve_visitor_path(std::filesystem::path const& root, VisitorPath const& rel);

// True for a name piece Windows would refuse: trailing blank or ".", a ":", or a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before the first ".".
bool is_bad_windows_component(std::string_view piece);

}  // namespace vt::server
