#pragma once
// Small owner-only files in our data folder that hold secrets (the stable link's secret). They are
// never world- or group-readable, and a replacement is whole or absent, never half written.
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vt::platform {

// The whole content of the regular file at `path` (links followed). A folder, FIFO or device
// there is an error rather than a read that blocks or never ends.
Result<std::string> read_secret_file(std::filesystem::path const& path);

// Replaces the content of `path` by `bytes`: a fresh 0600 file is written beside it and renamed
// over it, so the file ends up 0600 whatever rights an older one had. The folder must exist.
Result<void> replace_secret_file(std::filesystem::path const& path, std::string_view bytes);

}  // namespace vt::platform
