#pragma once
// The options of one share and the preferences record, with their JSON form. The same reading
// rules serve prefs.json and the arguments of commands: exact keys, unknown keys skipped, missing
// keys defaulted, a wrong type anywhere fails the whole record.
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vt::share {

enum class ShareMode { folder, website };
enum class ShareExpiry { manual, thirty_minutes, one_hour, two_hours, one_day };

struct ShareOptions {
  ShareMode mode = ShareMode::folder;
  bool require_access_code = false;
  std::optional<std::string> access_code;
  bool allow_uploads = false;
  bool allow_lan_access = false;
  bool allow_zip = true;
  bool use_stable_link = false;
  ShareExpiry expiry = ShareExpiry::manual;

  bool operator==(ShareOptions const&) const = default;
};

struct Prefs {
  ShareOptions options;
  std::optional<std::string> last_root;
  bool auto_start_sharing = false;
  std::optional<std::string> ui_language;

  bool operator==(Prefs const&) const = default;
};

// None for manual, else the expiry's whole seconds.
std::optional<std::uint64_t> expiry_seconds(ShareExpiry expiry);

// Reading by the rules above; the failure text names "struct ShareOptions" / "struct Prefs".
Result<ShareOptions> share_options_from_json(nlohmann::ordered_json const& value);
Result<Prefs> prefs_from_json(nlohmann::ordered_json const& value);

// Keys in declared order, optional texts as null, enumerations as their names.
nlohmann::ordered_json share_options_to_json(ShareOptions const& options);
nlohmann::ordered_json prefs_to_json(Prefs const& prefs);

}  // namespace vt::share
