#pragma once
// Request-target helpers: percent-decoding, the query lookup used by every route, lossy names.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::server {

// Each "%" followed by two hex digits becomes that byte; everything else, "+" included, passes
// through. The result is read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view raw);

// The first "&"-separated member named exactly `key` (not decoded) that has an "=": its value,
// percent-decoded as above. Members without "=" are skipped.
std::optional<std::string> query_param(std::string_view raw_query, std::string_view key);

// A file-system name as text, invalid sequences replaced by U+FFFD; none for no name.
std::optional<std::string> lossy_name(std::optional<std::filesystem::path> const& name);

// Splits a request target into its path ("/" when empty) and raw query (after the first "?").
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
TargetParts split_target(std::string_view target);

}  // namespace vt::server
