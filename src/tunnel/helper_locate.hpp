#pragma once
// Where the tunnel helper program may lie, and the one to run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt::tunnel {

// The helper's file name on this platform ("cloudflared").
std::string helper_file_name();

// What the candidate list is made from; each part may be unknown.
struct CandidateSources {
  std::optional<std::filesystem::path> exe_dir;        // the running program's folder
  std::optional<std::filesystem::path> dev_resources;  // the source tree's resources folder (development builds)
  std::optional<std::string> search_path;              // the PATH value; none when unset
};

// In order: exe_dir/resources/helper, exe_dir/helper, dev_resources/helper, then each PATH entry
// joined with the helper (an empty entry gives the bare file name, relative to the working folder).
std::vector<std::filesystem::path> helper_candidates_from(CandidateSources const& sources);

// The sources of this process: the executable's folder, the development folder when this is a
// development build, and the environment's PATH.
CandidateSources current_candidate_sources();

// unique_places(helper_candidates_from(current_candidate_sources())).
std::vector<std::filesystem::path> helper_candidates();

// Each place once, in order: a later candidate in a folder already listed (the same folder once
// links are resolved, such as /bin beside /usr/bin, or a PATH entry given twice) with the same
// file name is dropped, and the first spelling is kept. Reads the file system (the folders' links).
std::vector<std::filesystem::path> unique_places(std::vector<std::filesystem::path> candidates);

// The first of `candidates` that names an existing regular file (links followed); missing paths
// and folders are passed over.
std::optional<std::filesystem::path> first_regular_file(std::vector<std::filesystem::path> const& candidates);

// Where the helper to run is looked for, each place once: resource_dir/resources/helper and
// resource_dir/helper (when the desktop framework could resolve its resource folder) in front of
// the other candidates.
std::vector<std::filesystem::path> helper_search_list(std::optional<std::filesystem::path> const& resource_dir);

struct HelperSearch {
  std::optional<std::filesystem::path> found;  // the first regular file of `searched`
  std::vector<std::filesystem::path> searched;  // every place looked at, for the owner to read
};
HelperSearch search_helper(std::optional<std::filesystem::path> const& resource_dir);

// search_helper(resource_dir).found.
std::optional<std::filesystem::path> locate_helper(std::optional<std::filesystem::path> const& resource_dir);

}  // namespace vt::tunnel
