#pragma once
// The program's plain-text log: `vantorel.log` in the per-user data folder, one older generation
// beside it. Every line is its own open, append and close, so writers on any thread need no lock:
// an append-only write lands whole at the current end of the file.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vt {

// A log file larger than this is moved to its ".log.1" name before the next line is added.
inline constexpr std::uintmax_t kLogRotateBytes = 524'288;

// The per-user data folder: $XDG_DATA_HOME/app.vantorel, else $HOME/.local/share/app.vantorel,
// else (neither set to an absolute path) the temp folder joined with app.vantorel. Worked out at
// every call from the environment; creates nothing.
std::filesystem::path user_data_dir();

// user_data_dir() joined with "vantorel.log".
std::filesystem::path log_file_path();

// Adds "{local time} [{tag}] {message}\n" to the file at `path`: creates its folder (0700) when
// missing, first moves a file over the size limit to the ".log.1" name (a failed move is ignored),
// then appends (the file is created 0600). A log folder directly in the shared temp folder is used
// only when it is our own real folder. Returns the OS error of the folder, open or write step.
Result<void> append_log_line(std::filesystem::path const& path, std::string_view tag, std::string_view message);

// append_log_line on log_file_path(), every failure dropped: logging never fails its caller.
void log_line(std::string_view tag, std::string_view message) noexcept;

}  // namespace vt
