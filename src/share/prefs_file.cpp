#include "share/prefs_file.hpp"

#include "core/json_strict.hpp"
#include "platform/os_calls.hpp"
#include "core/unicode.hpp"
#include "platform/write_file.hpp"

namespace vt::share {

namespace fs = std::filesystem;

fs::path prefs_path(std::optional<fs::path> const& app_data_dir) {
  return (app_data_dir ? *app_data_dir : fs::path(".")) / "prefs.json";
}

std::string prefs_file_text(Prefs const& prefs) {
  // nlohmann writes two-space indents, "key": value, lower-case \u00xx escapes for the control
  // characters without a short form, non-ASCII unchanged and no final line feed. Every text in a
  // Prefs came from JSON and so is UTF-8; replacing is only the fallback that cannot throw.
  return prefs_to_json(prefs).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Prefs read_prefs(fs::path const& file) {
  auto text = platform::read_file(file);
  if (!text || !is_valid_utf8(*text)) return {};
  // The strict reader refuses a byte-order mark, a repeated key at any depth and trailing text.
  auto doc = parse_json_strict(*text);
  if (!doc) return {};
  auto prefs = prefs_from_json(*doc);
  return prefs ? std::move(*prefs) : Prefs{};
}

Result<void> write_prefs(fs::path const& file, Prefs const& prefs) {
  if (auto made = create_private_dirs(file.parent_path()); !made) return made;
  return platform::write_file(file, prefs_file_text(prefs));
}

}  // namespace vt::share
