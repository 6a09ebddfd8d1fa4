/*
 * Finds the running program through the /proc/self/exe link, uses stems unchanged as file names,
 * and splits PATH at colons.
 */
#include "platform/program_paths.hpp"

#include <system_error>

namespace vt::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::string executable_file_name(std::string_view stem) { return std::string(stem); }

// Each colon ends one entry, so ":a:" gives "", "a" and "", and an empty value gives one empty
// entry.
std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  for (;;) {
    auto colon = value.find(':');
    entries.emplace_back(value.substr(0, colon));
    if (colon == std::string_view::npos) return entries;
    value.remove_prefix(colon + 1);
  }
}

}  // namespace vt::platform
