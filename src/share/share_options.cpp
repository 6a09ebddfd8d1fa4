/*
 * Converts share options and preferences between C++ records and JSON. Reading goes through
 * RecordReader, which looks up each known key in the object and fills a field only when that key
 * is present. all_of runs these reads in field order and keeps the first failure as the record's
 * error. Enumerations are mapped by position in name tables that must follow their declared order,
 * and writing uses the same tables, so a written record reads back to an equal one.
 */
#include "share/share_options.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace vt::share {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> kModeNames{"folder", "website"};
constexpr std::array<std::string_view, 5> kExpiryNames{"manual", "thirtyMinutes", "oneHour", "twoHours", "oneDay"};
// Indexed like kExpiryNames: manual has no limit, and thirtyMinutes maps to 1800 seconds, 30 × 60.
constexpr std::array<std::optional<std::uint64_t>, 5> kExpirySeconds{std::nullopt, 1800, 3600, 7200, 86400};

std::string quoted_list(auto const& names) {
  std::string out;
  // Each name is wrapped in quotes, and every name after the first is preceded by a comma: folder
  // and website give "folder", "website".
  for (auto name : names) out.append(out.empty() ? "\"" : ", \"").append(name).append("\"");
  return out;
}

Failure type_error(Json const& found, std::string_view expected, std::string_view key, std::string_view record) {
  // For example, the number 5 under allowZip gives: invalid type: number, expected a boolean
  // (field "allowZip" of struct ShareOptions).
  return fail("invalid type: " + std::string(found.type_name()) + ", expected " + std::string(expected) + " (field \"" +
              std::string(key) + "\" of " + std::string(record) + ")");
}

// Walks one record's members: known keys go to their field reader, the others are skipped. A
// missing key leaves the field as the record's default set it.
class RecordReader {
 public:
  RecordReader(Json const& object, std::string_view record) : object_(object), record_(record) {}

  Result<void> read_bool(std::string_view key, bool& field) const {
    auto const* v = find(key);
    if (v == nullptr) return {};
    if (!v->is_boolean()) return type_error(*v, "a boolean", key, record_);
    field = v->get<bool>();
    return {};
  }

  Result<void> read_text(std::string_view key, std::optional<std::string>& field) const {
    auto const* v = find(key);
    if (v == nullptr) return {};
    // An explicit null clears the field, while a missing key keeps the default.
    if (v->is_null()) {
      field.reset();
      return {};
    }
    if (!v->is_string()) return type_error(*v, "a string or null", key, record_);
    field = v->get<std::string>();
    return {};
  }

  // `names` in the enumeration's declared order; matched exactly, case included.
  template <class Enum, std::size_t N>
  Result<void> read_enum(std::string_view key, std::array<std::string_view, N> const& names, Enum& field) const {
    auto const* v = find(key);
    if (v == nullptr) return {};
    if (!v->is_string()) return type_error(*v, "a string", key, record_);
    auto const& text = v->get_ref<std::string const&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (text == names[i]) {
        // The matching index becomes the enum value, so "oneHour" at index 2 becomes
        // ShareExpiry::one_hour; a name with different case, such as "OneHour", falls through to
        // the error.
        field = static_cast<Enum>(i);
        return {};
      }
    }
    return fail("unknown variant \"" + text + "\", expected one of " + quoted_list(names) + " (field \"" +
                std::string(key) + "\" of " + std::string(record_) + ")");
  }

  Json const* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

 private:
  Json const& object_;
  std::string_view record_;
};

Result<void> expect_object(Json const& value, std::string_view record) {
  if (value.is_object()) return {};
  return fail("invalid type: " + std::string(value.type_name()) + ", expected " + std::string(record));
}

// Runs the readers in order and stops at the first failure.
template <class... Steps>
Result<void> all_of(Steps&&... steps) {
  // Starts as success, like the `return {}` of the readers. The comma fold runs the steps left to
  // right, and each step runs only while every earlier one has succeeded, so fields after a
  // failure stay unread.
  Result<void> outcome;
  ((outcome ? (void)(outcome = steps()) : (void)0), ...);
  return outcome;
}

Json optional_text(std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<std::uint64_t> expiry_seconds(ShareExpiry expiry) {
  // at() throws std::out_of_range for a value outside the five declared enumerators instead of
  // reading past the table.
  return kExpirySeconds.at(static_cast<std::size_t>(expiry));
}

Result<ShareOptions> share_options_from_json(Json const& value) {
  constexpr std::string_view kRecord = "struct ShareOptions";
  // A non-object fails before any field is read, naming only the record, for example: invalid
  // type: array, expected struct ShareOptions.
  if (auto is_object = expect_object(value, kRecord); !is_object) return is_object.error();
  RecordReader const in(value, kRecord);
  ShareOptions o;
  // This order decides which error is reported when several fields are wrong: a bad mode is
  // reported before a bad expiry.
  auto read = all_of([&] { return in.read_enum("mode", kModeNames, o.mode); },
                     [&] { return in.read_bool("requireAccessCode", o.require_access_code); },
                     [&] { return in.read_text("accessCode", o.access_code); },
                     [&] { return in.read_bool("allowUploads", o.allow_uploads); },
                     [&] { return in.read_bool("allowLanAccess", o.allow_lan_access); },
                     [&] { return in.read_bool("allowZip", o.allow_zip); },
                     [&] { return in.read_bool("useStableLink", o.use_stable_link); },
                     [&] { return in.read_enum("expiry", kExpiryNames, o.expiry); });
  if (!read) return read.error();
  return o;
}

Result<Prefs> prefs_from_json(Json const& value) {
  constexpr std::string_view kRecord = "struct Prefs";
  if (auto is_object = expect_object(value, kRecord); !is_object) return is_object.error();
  RecordReader const in(value, kRecord);
  Prefs p;
  auto read_options = [&]() -> Result<void> {
    // options is read by the full ShareOptions reader, so its failures name struct ShareOptions
    // rather than struct Prefs; a missing options keeps the default record.
    auto const* v = in.find("options");
    if (v == nullptr) return {};
    auto options = share_options_from_json(*v);
    if (!options) return options.error();
    p.options = std::move(*options);
    return {};
  };
  auto read = all_of(read_options, [&] { return in.read_text("lastRoot", p.last_root); },
                     [&] { return in.read_bool("autoStartSharing", p.auto_start_sharing); },
                     [&] { return in.read_text("uiLanguage", p.ui_language); });
  if (!read) return read.error();
  return p;
}

Json share_options_to_json(ShareOptions const& o) {
  Json out = Json::object();
  // at() also guards the writes against an enumerator that has no name.
  out["mode"] = kModeNames.at(static_cast<std::size_t>(o.mode));
  out["requireAccessCode"] = o.require_access_code;
  out["accessCode"] = optional_text(o.access_code);
  out["allowUploads"] = o.allow_uploads;
  out["allowLanAccess"] = o.allow_lan_access;
  out["allowZip"] = o.allow_zip;
  out["useStableLink"] = o.use_stable_link;
  out["expiry"] = kExpiryNames.at(static_cast<std::size_t>(o.expiry));
  return out;
}

Json prefs_to_json(Prefs const& p) {
  Json out = Json::object();
  out["options"] = share_options_to_json(p.options);
  out["lastRoot"] = optional_text(p.last_root);
  out["autoStartSharing"] = p.auto_start_sharing;
  out["uiLanguage"] = optional_text(p.ui_language);
  return out;
}

}  // namespace vt::share
