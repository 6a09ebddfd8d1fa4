/*
 * Shared steps of an upload's life on disk: opening the uploads folder and an upload's target
 * folder beneath it, reserving a free final name and creating the part file, then either moving
 * the part onto its reservation or discarding both. Failing file-system calls become JSON
 * refusals, chosen by the kind of error (out of resources, a link leading out, a name too long,
 * anything else). When an upload has a folder register, the folder is entered on open and left on
 * discard or store; without one, only folders its own request made are taken back. Also builds
 * failure replies and the stored path that is reported and announced.
 */
#include "server/upload/upload_common.hpp"

#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "platform/file.hpp"
#include "server/failure_status.hpp"
#include "server/files/text_escape.hpp"
#include "server/gate/tokens.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <algorithm>
#include <unordered_map>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

bool is_too_long(std::error_code const& ec) { return ec == std::errc::filename_too_long; }

// A link that leads out of the uploads folder: the kernel's lookup beneath it answers EXDEV, and
// where it has no such lookup every link is refused with ELOOP.
bool leads_out(std::error_code const& ec) {
  return ec == std::errc::cross_device_link || ec == std::errc::too_many_symbolic_link_levels;
}

// The kinds are tested in this order; any error not matched counts as a failed mkdir.
Reply folder_refusal(std::error_code const& ec) {
  if (platform::is_out_of_resources(ec)) return out_of_resources_reply();
  if (leads_out(ec)) return json_error(FailureKind::forbidden, "forbidden");
  if (is_too_long(ec)) return json_error(FailureKind::bad_request, "bad_path");
  return json_error(FailureKind::internal, "mkdir_failed");
}

// The upload no longer uses its folder (see UploadFolders::leave). Without a register it takes
// back only the folders its own request made.
void leave_folder(platform::UniqueFd const& uploads, UploadFiles const& files, bool stored) {
  // Without a register, a stored upload keeps every folder its request made; only a discarded one
  // removes them.
  if (files.folders)
    files.folders->leave(uploads, files.folder, stored);
  else if (!stored)
    platform::remove_made_folders(uploads, files.folder, files.made_from);
}

// One attempt: folder, reservation, part file. A folder that the owner removed between our mkdir
// and our reservation shows as a missing folder: the caller tries again.
OrReply<OpenedFiles> try_open_files(std::shared_ptr<UploadFolders> const& folders, platform::UniqueFd const& uploads,
                                    std::vector<std::string> const& pieces, std::string_view name,
                                    std::string_view token, bool& folder_vanished) {
  // Starts at pieces.size() and is handed to enter, which may change it; the value is kept in
  // UploadFiles for remove_made_folders.
  std::size_t made_from = pieces.size();
  auto folder = folders->enter(uploads, pieces, made_from);
  if (!folder) return folder_refusal(folder.error());
  auto& dir = *folder;
  auto reserved = free_file_name(dir, name, token);
  if (!reserved) {
    // The folder was entered, so it is left again before any refusal returns; folder_vanished
    // tells open_upload_files whether to try again.
    folders->leave(uploads, pieces, false);
    folder_vanished = reserved.error() == std::errc::no_such_file_or_directory;
    if (platform::is_out_of_resources(reserved.error())) return out_of_resources_reply();
    if (!is_too_long(reserved.error())) return json_error(FailureKind::internal, "create_failed");
    // With no pieces only the name can be too long; otherwise the refusal is put on the path.
    return json_error(FailureKind::bad_request, pieces.empty() ? "bad_name" : "bad_path");
  }
  // The part file's name comes from the token, so each upload writes its own part beside the
  // reserved final name.
  UploadFiles files{pieces, made_from, std::move(*reserved), part_file_name(token), folders};
  auto part = platform::WriteFile::create_new_at(dir, files.part_name);
  if (!part) {
    // Creating the part failed: the reservation is released and the folder left through the same
    // path an abandoned upload takes.
    discard_upload_files(uploads, dir, files);
    if (platform::is_out_of_resources(part.error())) return out_of_resources_reply();
    return json_error(FailureKind::internal, "create_failed");
  }
  return OpenedFiles{std::move(files), std::move(dir), std::move(*part)};
}

// The part file, and the reservation while it is still ours and empty.
void remove_own_files(platform::UniqueFd const& folder, UploadFiles const& files) {
  platform::remove_file_at(folder, files.part_name);
  platform::release_reservation(folder, files.reservation);
}

std::string joined(std::vector<std::string> const& pieces) {
  std::string text;
  // Each piece is followed by '/', so {"a","b"} gives "a/b/"; the text is used only as a map key
  // for folders.
  for (std::string const& piece : pieces) text.append(piece).push_back('/');
  return text;
}

}  // namespace

// The disk-full flag later picks between the two localized messages in upload_error_key.
UploadError upload_error(std::error_code const& ec) { return {platform::is_disk_full_error(ec), os_error_text(ec)}; }

OrReply<platform::UniqueFd> open_uploads(fs::path const& uploads_dir) {
  auto opened = platform::open_uploads_folder(uploads_dir);
  if (opened) return std::move(*opened);
  // The same mapping as folder_refusal, without the too-long case.
  if (platform::is_out_of_resources(opened.error())) return out_of_resources_reply();
  if (leads_out(opened.error())) return json_error(FailureKind::forbidden, "forbidden");
  return json_error(FailureKind::internal, "mkdir_failed");
}

OrReply<platform::UniqueFd> make_target_folder_again(platform::UniqueFd const& uploads, UploadFiles const& files) {
  // With a register, the folder is made again through it; without one, the existing folder is only
  // reopened beneath the uploads folder.
  auto folder = files.folders ? files.folders->make_again(uploads, files.folder)
                              : platform::open_folder_beneath(uploads, files.folder);
  if (folder) return std::move(*folder);
  return folder_refusal(folder.error());
}

std::string candidate_name(std::string_view name, int n) {
  // Example: ("a.txt", 3) gives "a (3).txt"; "a" gives "a (2)"; ".bashrc", whose only dot is at
  // index 0, gives ".bashrc (2)".
  if (n <= 1) return std::string(name);
  std::string const number = " (" + std::to_string(n) + ")";
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

platform::FsResult<platform::Reservation> free_file_name(platform::UniqueFd const& folder, std::string_view name,
                                                         std::string_view token) {
  // A taken name moves on to the next number; any other error ends the search.
  for (int n = 1; n <= kLastNameCandidate; ++n) {
    auto reserved = platform::reserve_final_name(folder, candidate_name(name, n), token);
    if (reserved) return reserved;
    if (reserved.error() == std::errc::file_exists) continue;
    // A numbered name that no longer fits the file system: every later one is longer still.
    if (n > 1 && is_too_long(reserved.error())) break;
    // This includes a too-long first candidate, which try_open_files reports as a bad name or
    // path.
    return reserved.error();
  }
  // Every candidate taken, or the numbered names grew too long: reported as file_exists, which the
  // caller turns into create_failed.
  return std::make_error_code(std::errc::file_exists);
}

std::string new_upload_token() { return random_hex_token(); }

std::string part_file_name(std::string_view token) { return platform::upload_file_name(token, platform::kPartSuffix); }

OrReply<OpenedFiles> open_upload_files(std::shared_ptr<UploadFolders> const& folders, platform::UniqueFd const& uploads,
                                       std::vector<std::string> const& pieces, std::string_view name,
                                       std::string_view token) {
  // At most three attempts, and only while the folder vanishes between being entered and the
  // reservation; success or any other refusal returns at once.
  for (int attempt = 1;; ++attempt) {
    bool folder_vanished = false;
    auto opened = try_open_files(folders, uploads, pieces, name, token, folder_vanished);
    if (!folder_vanished || attempt == 3) return opened;
  }
}

void discard_upload_files(platform::UniqueFd const& uploads, platform::UniqueFd const& folder,
                          UploadFiles const& files) {
  // The upload's files go before the folder is left, so the folder no longer holds them when it is
  // left.
  remove_own_files(folder, files);
  leave_folder(uploads, files, false);
}

void discard_upload_files(platform::UniqueFd const& uploads, UploadFiles const& files) {
  auto folder = platform::open_folder_beneath(uploads, files.folder);
  if (folder)
    discard_upload_files(uploads, *folder, files);
  else
    leave_folder(uploads, files, false);
}

void discard_uploads(fs::path const& uploads_dir, std::vector<UploadFiles> const& uploads) {
  auto base = platform::open_uploads_folder(uploads_dir);
  if (!base) return;
  // Thousands of open uploads often share a handful of folders: each is looked up once.
  std::unordered_map<std::string, platform::FsResult<platform::UniqueFd>> folders;
  for (UploadFiles const& files : uploads) {
    // A failed open is stored like a successful one, so a folder that cannot be opened is not
    // tried again for later uploads.
    auto [it, fresh] = folders.try_emplace(joined(files.folder), std::error_code{});
    if (fresh) it->second = platform::open_folder_beneath(*base, files.folder);
    if (it->second) remove_own_files(*it->second, files);
  }
  // Destroying the map closes every folder descriptor before any folder is left.
  folders.clear();
  for (UploadFiles const& files : uploads) leave_folder(*base, files, false);
}

platform::FsResult<void> move_into_place(platform::UniqueFd const& folder, UploadFiles const& files) {
  // The part file is renamed onto its reservation, which gives the upload its final name.
  return platform::move_onto_reservation(folder, files.part_name, files.reservation);
}

void leave_stored(platform::UniqueFd const& uploads, UploadFiles const& files) { leave_folder(uploads, files, true); }

std::string_view upload_error_key(std::string_view lang, UploadError const& error) {
  return i18n::visitor_text(lang, error.disk_full ? "uploadDiskFull" : "uploadFailed");
}

Reply too_large_reply() { return json_error(FailureKind::too_large, "too_large", R"("maxBytes":2147483648)"); }

Reply stopped_reply() { return json_error(FailureKind::busy, "stopped"); }

Reply out_of_resources_reply() { return json_error(FailureKind::out_of_resources, "out_of_resources"); }

// Two extra fields: the localized message and the OS error text, both JSON-escaped.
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
  // Backslash separators become '/', so the reported path has the same form on every platform.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string shared_relative_path(ServerState const& state, std::string const& name, UploadFiles const& files) {
  // With no uploads folder, only the name is reported.
  if (!state.uploads_dir) return name;
  fs::path stored = *state.uploads_dir;
  for (std::string const& piece : files.folder) stored /= piece;
  stored /= files.reservation.final_name;
  fs::path const rel = stored.lexically_relative(state.root);
  std::optional<fs::path> inside;
  // Only a path inside the root is reported: root "/srv", uploads "/srv/up", folder {"a"} and
  // final name "x.txt" give "up/a/x.txt"; a path starting with ".." falls back to the name.
  if (!rel.empty() && *rel.begin() != "..") inside = rel;
  return to_slash_path(inside).value_or(name);
}

void record_stored_upload(ServerState& state, std::string const& name, std::string const& stored_path,
                          std::uint64_t size) {
  // Both the stats and the notice channel are optional; each is used only when present.
  if (state.stats) state.stats->uploads.fetch_add(1);
  if (state.upload_notices) state.upload_notices->send(UploadNotice{name, stored_path, size});
}

}  // namespace vt::server
