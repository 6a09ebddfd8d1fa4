#pragma once
// What both upload routes share once the guards have passed: the target folder, the reserved
// final name and the part file, the move into place, the JSON replies and the record of a
// stored upload. Functions marked blocking touch the disk: run them on the blocking pool.
#include "core/result.hpp"
#include "platform/upload_fs.hpp"
#include "server/state.hpp"
#include "server/upload_guards.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace vt::server {

inline constexpr int kLastNameCandidate = 500;

// A failed file step: its text (the reply's detail, the log line) and whether it means a full disk.
struct UploadError {
  bool disk_full = false;
  std::string text;
};
UploadError upload_error(std::error_code const& ec);

// The value a step produced, or the reply that ends the request.
template <class T>
using OrReply = std::variant<T, Reply>;

// Blocking. `uploads_dir` joined with the pieces, created with its missing parents: 403 forbidden
// when it would lie outside `uploads_dir` (a link inside it leading out), 500 mkdir_failed.
OrReply<std::filesystem::path> make_target_folder(std::filesystem::path const& uploads_dir,
                                                  std::vector<std::string> const& pieces);

// Candidate `n` of a name: n = 1 is the name itself, then "a (2).txt", ".env (2)", "a.tar (2).gz".
std::string candidate_name(std::string_view name, int n);

// Blocking. Creates the first free candidate (1 to 500) as an empty file in `folder` and returns
// its path; any error but "exists" ends the search.
Result<std::filesystem::path> free_file_name(std::filesystem::path const& folder, std::string_view name);

// ".vtupload-<64 hex>.part": hidden from the listing, fresh for every upload. Taken on the request's
// own thread, not the blocking pool: the random generator keeps per-thread state, which a pool
// thread would hold until after the library's exit-time clean-up.
std::string new_part_name();

// Blocking. Moves the finished part file onto its reserved name. The reservation is replaced only
// while it is still an empty regular file; whatever else stands there now is kept.
platform::FsResult<void> move_into_place(std::filesystem::path const& part_path,
                                         std::filesystem::path const& final_path);

// Blocking, errors ignored: removes a file; removes a reserved name only while it is still empty.
void remove_quietly(std::filesystem::path const& path);
void remove_reserved_if_empty(std::filesystem::path const& final_path);

// The visitor text for a failed write: uploadDiskFull or uploadFailed.
std::string_view upload_error_key(std::string_view lang, UploadError const& error);

Reply too_large_reply();
Reply write_failed_reply(std::string_view lang, UploadError const& error);

// The stored file's path as the visitor sees it in success replies.
std::string stored_path_text(std::filesystem::path const& final_path);

// Text with replacement, "\" turned into "/"; none for none.
std::optional<std::string> to_slash_path(std::optional<std::filesystem::path> const& path);

// Raises the uploads counter and sends the upload notice (a failed send is ignored).
void record_stored_upload(ServerState& state, std::string const& name, std::filesystem::path const& final_path,
                          std::uint64_t size);

}  // namespace vt::server
