#pragma once
// Small file and time calls shared by the log file, the preferences and the folders of ours in the
// shared temp folder: owner-only folders and files, whole reads and writes, XDG base folders.
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vt {

// Creates `dir` and every missing ancestor with owner-only rights (0700); folders that already
// exist are left as they are. Succeeds when `dir` ends up a folder (also one made concurrently).
Result<void> create_private_dirs(std::filesystem::path const& dir);

// Succeeds only for a real folder (not a symbolic link) owned by this process's user: a folder in
// a shared place such as the temp folder that someone else made or swapped is never used.
Result<void> check_own_real_dir(std::filesystem::path const& dir);

// Opens `file` for appending only (created owner-only, 0600, when missing; never truncated),
// writes every byte of `bytes` in one piece where the system allows, retrying interrupted writes,
// and closes it again.
Result<void> append_private_file(std::filesystem::path const& file, std::string_view bytes);

// Writes every byte, going on after short and interrupted writes: 0, or the errno of the write
// that failed. The one write loop of every file we write (log, preferences, secrets, archives,
// uploads).
int write_all_errno(int fd, std::string_view bytes);

// write_all_errno with the system's text on failure.
Result<void> write_all(int fd, std::string_view bytes);

// Whether a replaced file's bytes reach the disk before its new name is published.
enum class Durability { page_cache, synced };

// Writes `bytes` to a fresh file made exclusively from `temp_pattern` (a mkstemp pattern in the
// same folder as `path`, created 0600) and renames it over `path`: readers see the old file or
// the whole new one, and nothing another user planted under `path` is followed or written into.
// The fresh file is removed again when any step fails.
Result<void> replace_by_rename(std::filesystem::path const& path, std::string temp_pattern, std::string_view bytes,
                               Durability durability);

// Appends everything left to read from `fd` to `out`, retrying interrupted reads.
Result<void> read_all(int fd, std::string& out);

// The folder an environment variable names, when it is set to an absolute path as the XDG rules
// require of base folders; else an empty path.
std::filesystem::path absolute_env_dir(char const* name);

// `t` in the local time zone as "%Y-%m-%d %H:%M:%S". Thread-safe.
std::string local_time_text(std::chrono::system_clock::time_point t);

}  // namespace vt
