#pragma once
// The share commands as the window calls them: a name and one JSON object of named arguments in,
// one JSON answer or error out. Arguments are decoded inside the command's task; a missing or
// ill-typed one refuses the call before the command's body runs.
#include "core/asio.hpp"
#include "share/share_app.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vt::share {

struct CommandAnswer {
  bool ok = true;
  std::string json;  // compact JSON: the answer, or the error (a JSON string, or a ShareFailure)
};

// Runs load_prefs, save_prefs, start_share or stop_share; any other name answers
// "Command {} not found".
awaitable<CommandAnswer> run_share_command(AppHandle app, std::string name, nlohmann::ordered_json args);

// "Command {} not found" and "invalid args `{}` for command `{}`: {}" as JSON strings.
std::string command_not_found_json(std::string_view name);
std::string invalid_args_json(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace vt::share
