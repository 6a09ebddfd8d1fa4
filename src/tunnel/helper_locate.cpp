/*
 * Builds the ordered list of places where the tunnel helper may lie, drops places that resolve to
 * the same folder and file, and picks the first that is a regular file. The list starts with the
 * resource folder when one is given, then the executable's folder, the development folder and each
 * PATH entry. search_helper keeps both the list and the find so the owner can see where it looked.
 */
#include "tunnel/helper_locate.hpp"

#include "core/version.hpp"
#include "platform/file.hpp"
#include "platform/program_paths.hpp"

#include <cstdlib>
#include <iterator>
#include <set>
#include <system_error>

namespace vt::tunnel {

namespace fs = std::filesystem;

namespace {

// The development checkout's resources folder, compiled in by development builds only: a
// released program must not look for helpers in a folder of the machine it was built on.
std::optional<fs::path> development_resources_dir() {
#ifdef VT_DEV_RESOURCES_DIR
  // Both the macro and a development build are needed; otherwise the function answers none.
  if constexpr (kDevelopmentBuild) return fs::path(VT_DEV_RESOURCES_DIR);
#endif
  return std::nullopt;
}

void add_folder_pair(std::vector<fs::path>& out, fs::path const& dir, std::string const& file) {
  // The resources subfolder is tried before the folder itself.
  out.push_back(dir / "resources" / file);
  out.push_back(dir / file);
}

}  // namespace

std::string helper_file_name() { return platform::executable_file_name("cloudflared"); }

std::vector<fs::path> helper_candidates_from(CandidateSources const& sources) {
  auto const file = helper_file_name();
  std::vector<fs::path> out;
  if (sources.exe_dir) add_folder_pair(out, *sources.exe_dir, file);
  if (sources.dev_resources) out.push_back(*sources.dev_resources / file);
  if (sources.search_path)
    for (auto const& entry : platform::split_search_path(*sources.search_path))
      out.push_back(fs::path(entry) / file);
  return out;
}

CandidateSources current_candidate_sources() {
  CandidateSources sources;
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) sources.exe_dir = exe->parent_path();
  sources.dev_resources = development_resources_dir();
  if (char const* path = std::getenv("PATH")) sources.search_path = std::string(path);
  return sources;
}

std::vector<fs::path> helper_candidates() { return unique_places(helper_candidates_from(current_candidate_sources())); }

std::vector<fs::path> unique_places(std::vector<fs::path> candidates) {
  std::set<fs::path> seen;
  std::vector<fs::path> out;
  for (auto& candidate : candidates) {
    fs::path folder = candidate.parent_path();
    if (folder.empty()) folder = ".";  // a bare name lies in the working folder
    std::error_code ec;
    // Resolving links makes /bin and /usr/bin one key, and when resolution fails the lexical form
    // is used instead. The key is the resolved folder plus the file name, so /bin/cloudflared and
    // /usr/bin/cloudflared give one key when /bin links to /usr/bin, and the first one is kept.
    fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec) resolved = folder.lexically_normal();
    if (seen.insert(resolved / candidate.filename()).second) out.push_back(std::move(candidate));
  }
  return out;
}

std::optional<fs::path> first_regular_file(std::vector<fs::path> const& candidates) {
  for (auto const& candidate : candidates)
    if (platform::file_info(candidate).kind == platform::FileKind::regular) return candidate;
  return std::nullopt;
}

std::vector<fs::path> helper_search_list(std::optional<fs::path> const& resource_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) add_folder_pair(candidates, *resource_dir, helper_file_name());
  // The sources are read anew at each call, so a changed PATH is seen.
  auto rest = helper_candidates_from(current_candidate_sources());
  candidates.insert(candidates.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return unique_places(std::move(candidates));
}

HelperSearch search_helper(std::optional<fs::path> const& resource_dir) {
  HelperSearch search;
  search.searched = helper_search_list(resource_dir);
  search.found = first_regular_file(search.searched);
  return search;
}

std::optional<fs::path> locate_helper(std::optional<fs::path> const& resource_dir) {
  return search_helper(resource_dir).found;
}

}  // namespace vt::tunnel
