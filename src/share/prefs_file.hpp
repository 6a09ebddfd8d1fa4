#pragma once
// prefs.json: read whole, written whole, indented by two spaces, no final line feed. Reading never
// fails: anything wrong with the file gives the complete default record, never a mixture.
#include "core/result.hpp"
#include "share/share_options.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vt::share {

// `app_data_dir` joined with prefs.json; the working folder when there is no data folder.
std::filesystem::path prefs_path(std::optional<std::filesystem::path> const& app_data_dir);

// The file's exact bytes for `prefs`.
std::string prefs_file_text(Prefs const& prefs);

Prefs read_prefs(std::filesystem::path const& file);

// Creates the missing folders (0700), then creates or truncates the file (0600) and writes it.
// The failure text is "{system message} (os error {code})".
Result<void> write_prefs(std::filesystem::path const& file, Prefs const& prefs);

}  // namespace vt::share
