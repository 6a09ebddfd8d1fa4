#pragma once
// The records that the self-test fills and reports: one stage per step, and the whole result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::selftest {

// One step's outcome. The member order is the report's key order.
struct SelftestStage {
  std::string name;                    // fixed, lower case, dotted where grouped
  bool ok = false;                     // whether the stage's condition held
  std::optional<std::uint16_t> status; // the HTTP status judged; none without an answer
  std::string detail;                  // a short explanation or measurement for a person
};

// The member order is the report's key order.
struct SelftestResult {
  bool ok = false;
  std::string folder;  // the scratch folder as UTF-8 (invalid bytes replaced)
  std::string marker;  // empty when the run ended before the marker was written
  std::vector<SelftestStage> stages;
  bool qr = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;
};

// `detail` was just formatted by the caller and moves into the stage.
SelftestStage make_stage(std::string_view name, bool ok, std::optional<std::uint16_t> status, std::string detail);

// For a fixed detail text, which is copied.
SelftestStage make_stage_lit(std::string_view name, bool ok, std::optional<std::uint16_t> status,
                             std::string_view detail);

// True exactly when every stage passed and there is no error (an empty list passes).
bool result_ok(std::vector<SelftestStage> const& stages, std::optional<std::string> const& error);

}  // namespace vt::selftest
