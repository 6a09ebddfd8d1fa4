/*
 * Prepares and finishes the disk side of an upload. resolve_target_folder turns the visitor's path
 * pieces into a folder that must stay inside the uploads folder. open_upload_files then creates
 * the missing folders, reserves the first free numbered variant of the name and creates the part
 * file, and move_into_place later moves the part file onto that reservation. On failure,
 * discard_upload_files undoes what this upload made: the part file, the reservation and the
 * folders it created. Failures travel back as JSON replies through OrReply, and
 * record_stored_upload counts and announces each stored upload.
 */
#include "server/upload_common.hpp"

#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/text_escape.hpp"
#include "server/tokens.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <algorithm>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

// Whole components: _uploads/ab is not inside _uploads/a.
bool lies_within(fs::path const& target, fs::path const& base) {
  // lexically_relative gives an empty path when the two cannot be related, and a path starting
  // with ".." when target leaves base; a target equal to base gives ".", so base itself counts as
  // within.
  fs::path const rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

bool is_too_long(std::error_code const& ec) { return ec == std::errc::filename_too_long; }

// The folders from `uploads_dir` down to `target` that do not exist yet are made one by one, so
// that the upload knows which are its own; returned deepest first.
OrReply<std::vector<fs::path>> create_target_folder(fs::path const& uploads_dir, fs::path const& target) {
  std::vector<fs::path> made;
  std::error_code ignored;
  // Its error is ignored; if the folder is still missing, a later create_directory or the
  // reservation fails instead and reports it.
  fs::create_directories(uploads_dir, ignored);  // the server's own folder, removed by the owner
  fs::path folder = uploads_dir;
  // A target equal to uploads_dir yields only ".", so nothing is made and the list comes back
  // empty.
  for (fs::path const& piece : target.lexically_relative(uploads_dir)) {
    if (piece == ".") continue;
    folder /= piece;
    std::error_code ec;
    // create_directory returns true only for a folder it made itself; an existing one gives false
    // with no error and is not recorded, so clean-up never removes a folder this upload did not
    // create. Inserting at the front keeps the deepest first, the order in which empty folders can
    // be removed.
    if (fs::create_directory(folder, ec)) made.insert(made.begin(), folder);
    if (!ec) continue;
    for (fs::path const& dir : made) platform::remove_empty_folder(dir);
    // Only a name that is too long is blamed on the request (bad_request); any other error is
    // internal.
    return is_too_long(ec) ? json_error(FailureKind::bad_request, "bad_path")
                           : json_error(FailureKind::internal, "mkdir_failed");
  }
  return made;
}

void remove_made_folders(std::vector<fs::path> const& made) {
  for (fs::path const& dir : made) platform::remove_empty_folder(dir);
}

// One attempt: folder, reservation, part file. A folder that another upload's failure removed
// between our mkdir and our reservation shows as a missing folder: the caller tries again.
OrReply<OpenedFiles> try_open_files(fs::path const& uploads_dir, fs::path const& target, std::string_view name,
                                    std::string_view token, bool& folder_vanished) {
  auto made = create_target_folder(uploads_dir, target);
  if (auto* refusal = std::get_if<Reply>(&made)) return std::move(*refusal);
  // The reservation stays empty until free_file_name succeeds, while the part path is known up
  // front because it is derived from the token alone.
  UploadFiles files{std::move(std::get<std::vector<fs::path>>(made)), {}, target / part_file_name(token)};
  auto reserved = free_file_name(target, name, token);
  if (!reserved) {
    remove_made_folders(files.made_folders);
    // Only a missing folder after our own mkdir asks the caller to retry; every other failure
    // leaves the flag false.
    folder_vanished = reserved.error() == std::errc::no_such_file_or_directory;
    if (!is_too_long(reserved.error())) return json_error(FailureKind::internal, "create_failed");
    // In the uploads folder itself, too long can only come from the name; below it, the folder
    // path may be at fault.
    return json_error(FailureKind::bad_request, target == uploads_dir ? "bad_name" : "bad_path");
  }
  files.reservation = std::move(*reserved);
  auto part = platform::WriteFile::create_new(files.part_path);
  if (!part) {
    // Besides the reservation and the made folders, this also removes the part path, which does
    // not exist yet at this point.
    discard_upload_files(files);
    return json_error(FailureKind::internal, "create_failed");
  }
  return OpenedFiles{std::move(files), std::move(*part)};
}

}  // namespace

UploadError upload_error(std::error_code const& ec) { return {platform::is_disk_full_error(ec), os_error_text(ec)}; }

OrReply<fs::path> resolve_target_folder(fs::path const& uploads_dir, std::vector<std::string> const& pieces) {
  fs::path target = uploads_dir;
  for (std::string const& piece : pieces) target /= fs::path(piece);
  std::error_code ec;
  // Links that already exist are followed, so one inside _uploads cannot lead the upload out.
  fs::path const resolved = fs::weakly_canonical(target, ec);
  if (is_too_long(ec)) return json_error(FailureKind::bad_request, "bad_path");
  if (ec) return json_error(FailureKind::internal, "mkdir_failed");
  // weakly_canonical has already resolved existing links, so a link leading out of the uploads
  // folder is refused here with 403.
  if (!lies_within(resolved, uploads_dir)) return json_error(FailureKind::forbidden, "forbidden");
  return resolved;
}

std::string candidate_name(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  std::string const number = " (" + std::to_string(n) + ")";
  // The last dot splits off the extension: "a.tar.gz" with n = 3 gives "a.tar (3).gz", while
  // ".env" (dot at 0) gives ".env (3)" and "README" gives "README (3)".
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

platform::FsResult<platform::Reservation> free_file_name(fs::path const& folder, std::string_view name,
                                                         std::string_view token) {
  // An existing name moves on to the next candidate; once all 500 are taken, file_exists is
  // returned.
  for (int n = 1; n <= kLastNameCandidate; ++n) {
    auto reserved = platform::reserve_final_name(folder / fs::path(candidate_name(name, n)), token);
    if (reserved) return reserved;
    if (reserved.error() == std::errc::file_exists) continue;
    // A numbered name that no longer fits the file system: every later one is longer still.
    if (n > 1 && is_too_long(reserved.error())) break;
    return reserved.error();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::string new_upload_token() { return random_hex_token(); }

std::string part_file_name(std::string_view token) {
  std::string name(platform::kUploadFilePrefix);
  return name.append(token).append(platform::kPartSuffix);
}

OrReply<OpenedFiles> open_upload_files(fs::path const& uploads_dir, fs::path const& target, std::string_view name,
                                       std::string_view token) {
  // There are at most three attempts, and a new one starts only when the folder vanished; the
  // third attempt's result is returned whatever it is.
  for (int attempt = 1;; ++attempt) {
    bool folder_vanished = false;
    auto opened = try_open_files(uploads_dir, target, name, token, folder_vanished);
    if (!folder_vanished || attempt == 3) return opened;
  }
}

void discard_upload_files(UploadFiles const& files) {
  std::error_code ignored;
  // The part file and the reservation go first, because the made folders are removed only while
  // they are empty.
  fs::remove(files.part_path, ignored);
  platform::release_reservation(files.reservation);
  remove_made_folders(files.made_folders);
}

platform::FsResult<void> move_into_place(UploadFiles const& files) {
  return platform::move_onto_reservation(files.part_path, files.reservation);
}

std::string_view upload_error_key(std::string_view lang, UploadError const& error) {
  return i18n::visitor_text(lang, error.disk_full ? "uploadDiskFull" : "uploadFailed");
}

Reply too_large_reply() { return json_error(FailureKind::too_large, "too_large", R"("maxBytes":2147483648)"); }

Reply write_failed_reply(std::string_view lang, UploadError const& error) {
  std::string extra = R"("message":")";
  append_json_escaped(extra, upload_error_key(lang, error));
  extra += R"(","detail":")";
  append_json_escaped(extra, error.text);
  extra += '"';
  return json_error(FailureKind::internal, "write_failed", extra);
}

std::optional<std::string> to_slash_path(std::optional<fs::path> const& path) {
  if (!path) return std::nullopt;
  std::string text = lossy_utf8(path->native());
  // The text shows "/" separators whatever separator the native path uses.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string shared_relative_path(ServerState const& state, std::string const& name, fs::path const& final_path) {
  fs::path const rel = final_path.lexically_relative(state.root);
  std::optional<fs::path> inside;
  // When the final path is not below the shared root, the visitor's name is returned instead.
  if (!rel.empty() && *rel.begin() != "..") inside = rel;
  return to_slash_path(inside).value_or(name);
}

void record_stored_upload(ServerState& state, std::string const& name, std::string const& stored_path,
                          std::uint64_t size) {
  // Both the stats and the notice sink are optional; a state without them simply skips that step.
  if (state.stats) state.stats->uploads.fetch_add(1);
  if (state.upload_notices) state.upload_notices->send(UploadNotice{name, stored_path, size});
}

}  // namespace vt::server
