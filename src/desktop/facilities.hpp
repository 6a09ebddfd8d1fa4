#pragma once
// The framework calls a page may make when the grant allows them ("facility:call"). Loop thread
// only.
#include "desktop/app.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace vt::desktop {

struct FacilityContext {
  App& app;
  // Asks the window to close the way its close button does (the window handler may keep it).
  std::function<Result<void>(std::string const& label)> request_close;
};

// The success value's JSON, a failure text, or none when no such facility call exists.
std::optional<Result<std::string>> run_facility(FacilityContext const& context, std::string const& name,
                                                nlohmann::ordered_json const& args);

// The text argument `key` of call `name`, or the failure the page is told.
Result<std::string> text_arg(nlohmann::ordered_json const& args, std::string const& key, std::string const& name);

}  // namespace vt::desktop
