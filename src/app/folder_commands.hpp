#pragma once
// The owner's folder commands: pick the folder to share in the system's folder dialog (a task that
// waits for the dialog without holding the loop), and show a folder in the file manager (at once).
#include "app/shell_context.hpp"
#include "core/asio.hpp"
#include "desktop/app.hpp"
#include "share/share_commands.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vt::app {

inline constexpr std::string_view kFolderMissing = "这个文件夹不存在或无法访问。";
inline constexpr std::string_view kChannelClosed = "channel closed";
inline constexpr std::string_view kFolderDialogTitle = "选择要分享的文件夹";

// The chosen path as a JSON string, null after a cancel, or the error "channel closed" when the
// dialog's answer never comes (the loop ended, the dialog went away).
awaitable<share::CommandAnswer> choose_folder(ShellContext ctx, nlohmann::ordered_json args);

// Answers null once the folder is shown; the missing-folder text for anything that is not a
// readable folder; the file manager's failure text.
share::CommandAnswer reveal_folder(desktop::App& app, nlohmann::ordered_json const& args);

}  // namespace vt::app
