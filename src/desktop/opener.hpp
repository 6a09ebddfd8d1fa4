#pragma once
// Opens URLs in the default handler and shows files in the file manager. Children get argument
// vectors, never a shell. Callable from any thread.
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace vt::desktop {

// True for http, https, mailto and tel URLs (scheme compared without case), false otherwise.
bool url_scheme_allowed(std::string_view url);

// Refuses other schemes with an error and starts nothing.
Result<void> open_url(std::string_view url);

// org.freedesktop.FileManager1 ShowItems (a file, selected) or ShowFolders (a folder) on the
// session bus; when that fails, xdg-open on the file's folder.
Result<void> reveal_path(std::filesystem::path const& path);

}  // namespace vt::desktop
