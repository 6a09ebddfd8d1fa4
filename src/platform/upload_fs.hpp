#pragma once
// The file calls visitor uploads need: the uploads folder and its sub-folders opened beneath the
// shared folder, exclusive creation, appending to an existing file, the reservation of a final
// name with its record for a restart, the move into place that never replaces anything but that
// reservation, and the clean-up of what a crash left behind. Every file and folder of an upload
// is made relative to a folder descriptor that was opened beneath the shared folder, never by a
// path looked up again: a folder swapped for a link while an upload runs cannot lead it outside.
// Errors keep their OS number (std::error_code), because a full disk is told to the visitor in
// other words than any other failure.
#include "platform/fs_result.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vt::platform {

// A file open for writing, closed on destruction (errors of that close are lost: call close()
// when they matter). Used by one task at a time; not thread-safe.
class WriteFile {
 public:
  WriteFile() = default;
  // A new file (mode 0644 before the umask); fails with `file_exists` when the name is taken,
  // by any kind of entry, a dangling link included.
  static FsResult<WriteFile> create_new(std::filesystem::path const& path);
  static FsResult<WriteFile> create_new_at(UniqueFd const& dir, std::string const& name);
  // An existing file opened for appending; never creates one. The `_at` form refuses a link.
  static FsResult<WriteFile> open_append(std::filesystem::path const& path);
  static FsResult<WriteFile> open_append_at(UniqueFd const& dir, std::string const& name);

  // Writes every byte, going on after short and interrupted writes.
  FsResult<void> write_all(std::span<char const> bytes);
  FsResult<std::uint64_t> size() const;
  FsResult<void> truncate(std::uint64_t size);
  // Closes and reports what the system reports then (some file systems only fail here).
  FsResult<void> close();

  bool is_open() const { return fd_.valid(); }
  // For calls that move bytes in the kernel (see BodyPipe); the file keeps owning it.
  int native_handle() const { return fd_.get(); }

 private:
  explicit WriteFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// The uploads folder `uploads_dir`, made when it is missing, opened beneath its parent (the shared
// folder): a link there that leads out of the parent answers `cross_device_link`.
FsResult<UniqueFd> open_uploads_folder(std::filesystem::path const& uploads_dir);

// The folder `pieces` below `uploads`, each piece one plain name. Links met on the way are
// followed only while they stay beneath `uploads`; one that leads out answers
// `cross_device_link` (or, where the kernel has no lookup beneath a folder, every link answers
// `too_many_symbolic_link_levels`). A file in the way answers `not_a_directory`.
FsResult<UniqueFd> open_folder_beneath(UniqueFd const& uploads, std::span<std::string const> pieces);

// As open_folder_beneath, making each missing folder on the way (mode 0755 before the umask).
// `made_from` is set to the index of the first piece this call made (pieces.size() when none),
// on failure too, so a failed upload can take back exactly its own folders (remove_made_folders).
FsResult<UniqueFd> make_folder_beneath(UniqueFd const& uploads, std::span<std::string const> pieces,
                                       std::size_t& made_from);

// Errors ignored: removes pieces[made_from..], deepest first, each only while it is an empty
// folder (never a file put in its place).
void remove_made_folders(UniqueFd const& uploads, std::span<std::string const> pieces, std::size_t made_from);

// Names of our own files in upload folders: ".vtupload-" + a token of 64 lower-case hexadecimal
// digits + one of the suffixes. They begin with "." so the listing never shows them.
inline constexpr std::string_view kUploadFilePrefix = ".vtupload-";
inline constexpr std::size_t kUploadTokenLength = 64;
inline constexpr std::string_view kPartSuffix = ".part";         // the bytes of an upload in flight
inline constexpr std::string_view kLinkMarkerSuffix = ".link";   // second name of a reserved file
inline constexpr std::string_view kNameMarkerSuffix = ".name";   // holds a reserved file's name

// ".vtupload-<token>" + suffix.
std::string upload_file_name(std::string_view token, std::string_view suffix);

// True when `name` has exactly the form of one of our own files with that suffix (any of them
// when `suffix` is empty). Visitors may not upload under such a name, so a restart can tell our
// leftovers from a visitor's files by the name alone.
bool is_upload_file_name(std::string_view name, std::string_view suffix = {});

// A final name held for one upload: an empty file under that name, created exclusively, and a
// marker of ours beside it that tells a restart which empty file is an unfinished reservation and
// which one is a visitor's own finished upload. Where the file system has hard links the marker
// is a second name of the reserved file itself (created first, then linked to the final name, so
// no crash leaves a reservation without its record, and the record names a file, not a name the
// owner could reuse). Elsewhere (FAT, exFAT, some FUSE and network shares) the marker is a small
// file holding the reserved name, written right after the reservation. Extended attributes were
// not chosen: tmpfs has user attributes only since Linux 6.6 and FAT/exFAT have none.
// Both names lie in the folder the reservation was made in.
struct Reservation {
  std::string final_name;
  std::string marker_name;
  bool linked = false;  // the marker is a second name of the reserved file
};

// Creates the empty file `final_name` in `dir` exclusively, recorded by a marker named
// upload_file_name(token, suffix) beside it. Fails with `file_exists` when the name is taken
// (by any kind of entry); leaves nothing behind on failure.
FsResult<Reservation> reserve_final_name(UniqueFd const& dir, std::string const& final_name, std::string_view token);

// True while the reserved name still holds our empty reservation (not a file put there since).
bool holds_reservation(UniqueFd const& dir, Reservation const& reservation);

// Moves the finished part file `part` of `dir` onto the reserved name. Only our still-empty
// reservation is ever replaced: the two are swapped atomically and the swapped-out file is
// removed only when it is the empty reservation; anything else there (the owner's own file) is
// swapped back and the move fails with `file_exists`. A reservation the owner removed is no
// obstacle while the name stays free. At no moment is the name free for another upload to take.
// The marker goes on success; on failure the caller still owns `part` and the reservation.
FsResult<void> move_onto_reservation(UniqueFd const& dir, std::string const& part, Reservation const& reservation);

// Errors ignored: removes the file `name` of `dir` (a part file).
void remove_file_at(UniqueFd const& dir, std::string const& name);

// Errors ignored: removes the reserved file while it is still our empty reservation, and the marker.
void release_reservation(UniqueFd const& dir, Reservation const& reservation);

// Removes what unfinished uploads left in `uploads_dir` and its sub-folders up to `max_depth`
// levels down: every part file, every marker, and each reserved file its marker records that is
// still empty. Only names of exactly our own form count (see is_upload_file_name), and a
// visitor's own empty file is never taken for a reservation. Links are never followed (every
// step works relative to an open folder), so nothing outside is touched. Errors are ignored.
void purge_unfinished_uploads(std::filesystem::path const& uploads_dir, int max_depth);

// True for the errors that mean "no room left for this file": a full disk or a used-up quota.
bool is_disk_full_error(std::error_code const& ec);

}  // namespace vt::platform
