/*
 * Builds stage records and decides whether a run passed as a whole.
 */
#include "selftest/stage.hpp"

#include <algorithm>

namespace vt::selftest {

SelftestStage make_stage(std::string_view name, bool ok, std::optional<std::uint16_t> status, std::string detail) {
  return SelftestStage{std::string(name), ok, status, std::move(detail)};
}

SelftestStage make_stage_lit(std::string_view name, bool ok, std::optional<std::uint16_t> status,
                             std::string_view detail) {
  return SelftestStage{std::string(name), ok, status, std::string(detail)};
}

bool result_ok(std::vector<SelftestStage> const& stages, std::optional<std::string> const& error) {
  // std::all_of is true on an empty range, so no stages and no error passes; any recorded error
  // fails the run whatever the stages say.
  return !error && std::all_of(stages.begin(), stages.end(), [](SelftestStage const& s) { return s.ok; });
}

}  // namespace vt::selftest
