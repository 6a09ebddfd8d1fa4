/*
 * choose_folder suspends its task on the engine's executor while the loop thread runs the folder
 * dialog, then turns the choice into a command answer. reveal_folder checks that the path is an
 * existing directory before asking the application to show it.
 */
#include "app/folder_commands.hpp"

#include "app/answer_once.hpp"
#include "platform/file.hpp"
#include "share/command_args.hpp"

namespace vt::app {

namespace {

using desktop::FolderChoice;

// Hands the dialog to the loop thread and resumes the task on its own executor with the answer.
awaitable<FolderChoice> folder_from_dialog(AppDesktopPort& port) {
  co_return co_await asio::async_initiate<decltype(use_awaitable), void(FolderChoice)>(
      [&port](auto handler) {
        // Tracked outstanding work keeps the task's executor from running out of work while the
        // dialog is open.
        auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // If the loop is gone or the dialog drops its callback, the last AnswerOnce copy delivers
        // the channel-closed failure, so the awaiting task always resumes.
        AnswerOnce<FolderChoice> answer(
            [held, ex](FolderChoice choice) {
              asio::post(ex, [held, choice = std::move(choice)]() mutable { std::move (*held)(std::move(choice)); });
            },
            fail(std::string(kChannelClosed)));
        port.on_loop([answer](desktop::App& app) { app.choose_folder(std::string(kFolderDialogTitle), [answer](FolderChoice c) { answer(std::move(c)); }); });
      },
      use_awaitable);
}

}  // namespace

awaitable<share::CommandAnswer> choose_folder(ShellContext ctx, nlohmann::ordered_json) {
  auto const choice = co_await folder_from_dialog(*ctx.port);
  if (!choice) co_return share::CommandAnswer{false, share::json_string(choice.error().text)};
  // A chosen path becomes a JSON string; an empty inner value, as after a cancel, becomes null.
  co_return share::CommandAnswer{true, *choice ? share::json_string(**choice) : "null"};
}

share::CommandAnswer reveal_folder(desktop::App& app, nlohmann::ordered_json const& args) {
  auto path = share::text_argument(args, "reveal_folder", "path");
  if (!path) return {false, share::json_string(path.error().text)};
  if (path->empty() || platform::file_info(*path).kind != platform::FileKind::directory)
    return {false, share::json_string(kFolderMissing)};
  if (auto shown = app.reveal(*path); !shown) return {false, share::json_string(shown.error().text)};
  return {true, "null"};
}

}  // namespace vt::app
