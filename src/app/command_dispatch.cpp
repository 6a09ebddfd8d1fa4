/*
 * Routes each window command by exact name through a fixed table of fourteen entries. An immediate
 * entry is a plain function called on the event-loop thread, and its answer resolves or rejects
 * the call before dispatch_command returns. A task entry is a coroutine started through
 * spawn_share_task with a copy of the shell context and the moved arguments; answer_task settles
 * the resolver when the coroutine finishes. The engine's four own commands share one template,
 * share_command, instantiated once per name.
 */
#include "app/command_dispatch.hpp"

#include "app/folder_commands.hpp"
#include "app/info_commands.hpp"
#include "app/qr_png_save.hpp"
#include "app/settings_commands.hpp"
#include "app/tray_window.hpp"
#include "share/command_args.hpp"

#include <algorithm>
#include <array>
#include <variant>

namespace vt::app {

namespace {

using Json = nlohmann::ordered_json;
using share::CommandAnswer;

using Immediate = CommandAnswer (*)(desktop::App&, Json const&);
using Task = awaitable<CommandAnswer> (*)(ShellContext, Json);

struct Command {
  std::string_view name;
  std::variant<Immediate, Task> run;
};

// Rejections carry the text as a JSON string, so the page always receives valid JSON.
CommandAnswer error(std::string_view text) { return {false, share::json_string(text)}; }

CommandAnswer sync_ui_language_command(desktop::App& app, Json const& args) {
  auto language = share::text_argument(args, "sync_ui_language", "language");
  if (!language) return error(language.error().text);
  auto synced = sync_ui_language(app, *language);
  return synced ? CommandAnswer{true, "null"} : error(synced.error().text);
}

CommandAnswer save_qr_png_command(desktop::App&, Json const& args) {
  auto url = share::text_argument(args, "save_qr_png", "url");
  if (!url) return error(url.error().text);
  auto saved = save_qr_png(*url);
  return saved ? CommandAnswer{true, share::json_string(*saved)} : error(saved.error().text);
}

// The engine's own commands, each under its name.
template <std::size_t N>
struct Name {
  // A literal type so that a string literal can be a template argument: N counts the terminating
  // null, which copy_n brings along, so text stays null-terminated.
  constexpr Name(char const (&s)[N]) { std::copy_n(s, N, text); }
  char text[N];
};

template <Name name>
awaitable<CommandAnswer> share_command(ShellContext ctx, Json args) {
  co_return co_await share::run_share_command(ctx.share, name.text, std::move(args));
}

constexpr std::array<Command, 14> kCommands{{
    {"app_info", Immediate{app_info}},
    {"open_log", Immediate{open_log}},
    {"path_is_dir", Immediate{path_is_dir}},
    {"sync_ui_language", Immediate{sync_ui_language_command}},
    {"autostart_enabled", Immediate{autostart_enabled}},
    {"save_qr_png", Immediate{save_qr_png_command}},
    {"reveal_folder", Immediate{reveal_folder}},
    {"load_prefs", Task{share_command<"load_prefs">}},
    {"save_prefs", Task{share_command<"save_prefs">}},
    {"start_share", Task{share_command<"start_share">}},
    {"stop_share", Task{share_command<"stop_share">}},
    {"choose_folder", Task{choose_folder}},
    {"set_ui_language", Task{set_ui_language}},
    {"set_auto_start_sharing", Task{set_auto_start_sharing}},
}};

// The first match wins; the names in kCommands are distinct, so at most one can match.
Command const* find_command(std::string_view name) {
  for (auto const& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

void answer(desktop::Resolver const& resolver, CommandAnswer const& a) {
  if (a.ok) resolver.resolve(a.json);
  else resolver.reject(a.json);
}

// Every parameter is taken by value so the coroutine frame owns it; nothing refers back to the
// CommandCall after dispatch_command has returned.
awaitable<void> answer_task(Task task, ShellContext ctx, Json args, desktop::Resolver resolver) {
  CommandAnswer const answered = co_await task(std::move(ctx), std::move(args));
  answer(resolver, answered);
}

}  // namespace

std::optional<CommandRun> command_run(std::string_view name) {
  auto const* command = find_command(name);
  if (!command) return std::nullopt;
  return std::holds_alternative<Immediate>(command->run) ? CommandRun::immediate : CommandRun::task;
}

bool dispatch_command(desktop::App& app, desktop::CommandCall& call) {
  auto const* command = find_command(call.name);
  auto ctx = app.state<ShellContext>();
  // Without a ShellContext in the app's state nothing runs, and the false return leaves the call
  // for the bridge to refuse, just as for an unknown name.
  if (!command || !ctx) return false;
  if (auto const* immediate = std::get_if<Immediate>(&command->run)) {
    answer(call.resolver, (*immediate)(app, call.args));
    return true;
  }
  share::spawn_share_task(*ctx->share, command->name,
                          answer_task(std::get<Task>(command->run), *ctx, std::move(call.args), call.resolver));
  return true;
}

}  // namespace vt::app
