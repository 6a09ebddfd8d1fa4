#pragma once
// Where programs live: the running program's own file, the platform's executable file names and
// the rules of the program search path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// The running program's executable file, or none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The file name of the program called `stem` on this platform ("cloudflared" here,
// "cloudflared.exe" on Windows).
std::string executable_file_name(std::string_view stem);

// The entries of a PATH value in order, split the way this platform splits it (at ":"). Empty
// entries are kept as empty texts: they stand for the working folder.
std::vector<std::string> split_search_path(std::string_view value);

}  // namespace vt::platform
