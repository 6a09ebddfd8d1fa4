#pragma once
// What both upload routes share once the guards have passed: the target folder, the reserved
// final name and the part file, the move into place, the JSON replies and the record of a
// stored upload. Functions marked blocking touch the disk: run them on the blocking pool.
#include "core/result.hpp"
#include "platform/upload_fs.hpp"
#include "server/state.hpp"
#include "server/upload/upload_guards.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace vt::server {

inline constexpr int kLastNameCandidate = 500;

// The descriptors an upload (a whole one or one chunk) holds besides its socket: the uploads
// folder, its own folder and one more, its part file (or, while it opens its files, the next
// folder on its way or its name's reservation). Pipes, while its body is spliced, come on top.
inline constexpr std::size_t kUploadFilesHeld = 3;

// A failed file step: its text (the reply's detail, the log line) and whether it means a full disk.
struct UploadError {
  bool disk_full = false;
  std::string text;
};
UploadError upload_error(std::error_code const& ec);

// The value a step produced, or the reply that ends the request.
template <class T>
using OrReply = std::variant<T, Reply>;

// Blocking. The uploads folder, opened beneath the shared folder (made again when the owner
// removed it): 403 forbidden when it is a link leading out, 503 out_of_resources without the
// descriptors or memory for it, else 500 mkdir_failed.
OrReply<platform::UniqueFd> open_uploads(std::filesystem::path const& uploads_dir);

// Blocking. The target folder of a later chunk of `files`' upload, made again where it vanished:
// 403 forbidden when a link on the way leads out of the uploads folder, 400 bad_path when the
// path is too long for the file system, 503 out_of_resources, else 500 mkdir_failed. Nothing is
// ever made outside the uploads folder.
OrReply<platform::UniqueFd> make_target_folder_again(platform::UniqueFd const& uploads, UploadFiles const& files);

// Candidate `n` of a name: n = 1 is the name itself, then "a (2).txt", ".env (2)", "a.tar (2).gz".
std::string candidate_name(std::string_view name, int n);

// Blocking. Reserves the first free candidate (1 to 500) in `folder` (see platform::Reservation);
// all taken gives `file_exists`, any other error ends the search with that error.
platform::FsResult<platform::Reservation> free_file_name(platform::UniqueFd const& folder, std::string_view name,
                                                         std::string_view token);

// 64 random hex digits that name an upload's own hidden files. Taken on the request's own thread,
// not the blocking pool: the random generator keeps per-thread state, which a pool thread would
// hold until after the library's exit-time clean-up.
std::string new_upload_token();

// ".vtupload-<token>.part": hidden from the listing, fresh for every upload.
std::string part_file_name(std::string_view token);

// Blocking. Enters the target folder in `folders` (made where missing, refused as
// make_target_folder_again refuses it), reserves the final name and creates the empty part file,
// returned open with the folder they lie in. On a refusal (400 bad_name or bad_path for names too
// long for the file system, 403 forbidden, 503 out_of_resources, 500 mkdir_failed or
// create_failed) nothing of this upload is left behind.
struct OpenedFiles {
  UploadFiles files;
  platform::UniqueFd folder;
  platform::WriteFile part;
};
OrReply<OpenedFiles> open_upload_files(std::shared_ptr<UploadFolders> const& folders, platform::UniqueFd const& uploads,
                                       std::vector<std::string> const& pieces, std::string_view name,
                                       std::string_view token);

// Blocking, errors ignored: the part file, the reservation while it is still ours and empty; then
// the upload leaves its folder, which goes while it is empty if uploads made it and no other
// upload uses it (see UploadFolders). `folder` is the upload's folder, open.
void discard_upload_files(platform::UniqueFd const& uploads, platform::UniqueFd const& folder,
                          UploadFiles const& files);
// As above, the upload's folder opened beneath `uploads` first.
void discard_upload_files(platform::UniqueFd const& uploads, UploadFiles const& files);

// Blocking, errors ignored: the files of many uploads, each folder opened once; then each upload
// leaves its folder as discard_upload_files has it. Files go first: uploads share folders, and
// the one that made a folder is rarely the last to leave it.
void discard_uploads(std::filesystem::path const& uploads_dir, std::vector<UploadFiles> const& uploads);

// Blocking. Moves the finished part file onto its reserved name (platform::move_onto_reservation).
// On success call leave_stored: the folders on the way hold the file now, and stay.
platform::FsResult<void> move_into_place(platform::UniqueFd const& folder, UploadFiles const& files);
void leave_stored(platform::UniqueFd const& uploads, UploadFiles const& files);

// The visitor text for a failed write: uploadDiskFull or uploadFailed.
std::string_view upload_error_key(std::string_view lang, UploadError const& error);

Reply too_large_reply();
// The server stopped while the upload ran: its files are gone.
Reply stopped_reply();
// A step failed for want of descriptors or kernel memory (see platform::is_out_of_resources):
// nothing of the upload is known wrong, and it may be sent again soon (503 with retry-after).
Reply out_of_resources_reply();
Reply write_failed_reply(std::string_view lang, UploadError const& error);

// The stored file's path relative to the shared folder, "/"-separated ("_uploads/a/b.txt"), or
// the name when it cannot be made relative: the upload notice's path and the success replies'.
// Never the owner's absolute path, which would show visitors the owner's user name and folders.
std::string shared_relative_path(ServerState const& state, std::string const& name, UploadFiles const& files);

// Text with replacement, "\" turned into "/"; none for none.
std::optional<std::string> to_slash_path(std::optional<std::filesystem::path> const& path);

// Raises the uploads counter and sends the upload notice (a failed send is ignored).
void record_stored_upload(ServerState& state, std::string const& name, std::string const& stored_path,
                          std::uint64_t size);

}  // namespace vt::server
