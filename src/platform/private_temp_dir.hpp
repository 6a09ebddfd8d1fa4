#pragma once
// Folders of our own in the shared temp folder, where another user may have made the name first.
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace vt::platform {

// Claims `parent/name` for this user: makes it 0700 when missing; reuses it when it already is
// our own real directory (not a link), narrowing its mode to 0700; when the name is taken by
// anything else (another user's folder, a link, a file), makes a fresh "name-XXXXXX" beside it
// instead, also 0700. Fails with the system's text when no folder could be had.
Result<std::filesystem::path> claim_private_dir(std::filesystem::path const& parent, std::string_view name);

}  // namespace vt::platform
