#pragma once
// Starting a share: validate, stop what still runs, start the file server and the tunnel helper,
// publish the stable link when asked, draw the QR code, store the share, remember the preferences,
// then start what keeps the share alive and answer its link record.
#include "core/asio.hpp"
#include "share/share_app.hpp"
#include "share/share_options.hpp"
#include "share/start_result.hpp"
#include "tunnel/classify_error.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace vt::share {

using StartAnswer = std::variant<StartShareResult, tunnel::ShareFailure>;

// Holds the share lock from just after the empty-path check until the answer is ready.
awaitable<StartAnswer> start_sharing(AppHandle app, std::string path, ShareOptions options);

// Exactly six ASCII digits.
bool is_valid_access_code(std::string_view code);

// The last component of `path` for the start log line, empty for a root; invalid UTF-8 replaced.
std::string folder_label(std::string_view path);

}  // namespace vt::share
