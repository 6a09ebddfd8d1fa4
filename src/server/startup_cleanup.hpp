#pragma once
// Leftovers of earlier runs, removed when a server starts.
#include <filesystem>

namespace vt::server {

// Removes our own "vantorel-zip-*" folders in `temp_dir` that no living process uses. Failures
// ignored.
void purge_stale_zip_folders(std::filesystem::path const& temp_dir);

// Removes what unfinished uploads left anywhere an upload can land below `uploads_dir`: part
// files, reservation markers and the reserved names that are still empty. Failures ignored.
void purge_partial_uploads(std::filesystem::path const& uploads_dir);

}  // namespace vt::server
