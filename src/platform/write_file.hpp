#pragma once
// Whole-file writes and reads with the system's error text on failure.
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vt::platform {

// Creates the file (0600) or truncates it, and writes every byte. Follows links: meant for
// folders that only we can write to.
Result<void> write_file(std::filesystem::path const& path, std::string_view bytes);

// The same for a file the user keeps and hands on (a saved picture): created 0644 before the umask.
Result<void> write_user_document(std::filesystem::path const& path, std::string_view bytes);

// Replaces the file's content completely. In a shared sticky folder (the temp folder, where
// anyone may plant a link or a file under the name we use) the bytes go to a fresh private file
// beside it, which is then renamed over the name: nothing planted there is followed or written
// into. Elsewhere it is write_file. The file is 0600 when we create it.
Result<void> write_file_replacing(std::filesystem::path const& path, std::string_view bytes);

// The whole content of a regular file (links followed).
Result<std::string> read_file(std::filesystem::path const& path);

}  // namespace vt::platform
