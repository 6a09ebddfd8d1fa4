#pragma once
// What a folder holds, as tests compare it: every entry's "/"-separated path below the folder.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace vt::test {

// Every entry below `folder` (folders and hidden names included), links not followed. A folder
// that cannot be read holds nothing, and the walk ends at an entry that vanishes under it, so a
// test may look while the server still works there.
inline std::set<std::string> entries_below(std::filesystem::path const& folder) {
  namespace fs = std::filesystem;
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().lexically_relative(folder).generic_string());
  return names;
}

// Every regular file below `folder`, with its content.
inline std::map<std::string, std::string> files_below(std::filesystem::path const& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files[it->path().lexically_relative(folder).generic_string()] = content.str();
  }
  return files;
}

}  // namespace vt::test
