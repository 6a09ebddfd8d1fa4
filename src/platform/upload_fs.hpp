#pragma once
// The file calls visitor uploads need: exclusive creation, appending to an existing file, the
// reservation of a final name with its record for a restart, the move into place that never
// replaces anything but that reservation, and the clean-up of what a crash left behind. Errors
// keep their OS number (std::error_code), because a full disk is told to the visitor in other
// words than any other failure.
#include "platform/fs_result.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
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
  // An existing file opened for appending; never creates one.
  static FsResult<WriteFile> open_append(std::filesystem::path const& path);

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

// Moves `from` to `to` only when nothing is at `to`; fails with `file_exists` otherwise.
// Works on file systems without an atomic no-replace rename through a hard link.
FsResult<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);

// Names of our own files in upload folders: ".vtupload-<token>" and one of the suffixes. They
// begin with "." so the listing never shows them.
inline constexpr std::string_view kUploadFilePrefix = ".vtupload-";
inline constexpr std::string_view kPartSuffix = ".part";         // the bytes of an upload in flight
inline constexpr std::string_view kLinkMarkerSuffix = ".link";   // second name of a reserved file
inline constexpr std::string_view kNameMarkerSuffix = ".name";   // holds a reserved file's name

// A final name held for one upload: an empty file under that name, created exclusively, and a
// marker of ours beside it that tells a restart which empty file is an unfinished reservation and
// which one is a visitor's own finished upload. Where the file system has hard links the marker
// is a second name of the reserved file itself (created first, then linked to the final name, so
// no crash leaves a reservation without its record, and the record names a file, not a name the
// owner could reuse). Elsewhere (FAT, exFAT, some FUSE and network shares) the marker is a small
// file holding the reserved name, written right after the reservation. Extended attributes were
// not chosen: tmpfs has user attributes only since Linux 6.6 and FAT/exFAT have none.
struct Reservation {
  std::filesystem::path final_path;
  std::filesystem::path marker_path;
  bool linked = false;  // the marker is a second name of the reserved file
};

// Creates the empty file `final_path` exclusively, recorded by a marker named
// ".vtupload-<token>" + suffix in the same folder. Fails with `file_exists` when the name is
// taken (by any kind of entry); leaves nothing behind on failure.
FsResult<Reservation> reserve_final_name(std::filesystem::path const& final_path, std::string_view token);

// True while the reserved name still holds our empty reservation (not a file put there since).
bool holds_reservation(Reservation const& reservation);

// Moves the finished `part` onto the reserved name. Only our still-empty reservation is ever
// replaced: the two are swapped atomically and the swapped-out file is removed only when it is
// the empty reservation; anything else there (the owner's own file) is swapped back and the
// move fails with `file_exists`. A reservation the owner removed is no obstacle while the name
// stays free. At no moment is the name free for another upload to take. The marker goes on
// success; on failure the caller still owns `part` and the reservation.
FsResult<void> move_onto_reservation(std::filesystem::path const& part, Reservation const& reservation);

// Errors ignored: removes the reserved file while it is still our empty reservation, and the marker.
void release_reservation(Reservation const& reservation);

// Errors ignored: removes `dir` only when it is an empty folder (never a file put in its place).
void remove_empty_folder(std::filesystem::path const& dir);

// Removes what unfinished uploads left in `uploads_dir` and its sub-folders up to `max_depth`
// levels down: every part file, every marker, and each reserved file its marker records that is
// still empty. A visitor's own empty file is never taken for a reservation. Links are never
// followed (every step works relative to an open folder), so nothing outside is touched.
// Errors are ignored.
void purge_unfinished_uploads(std::filesystem::path const& uploads_dir, int max_depth);

// True for the errors that mean "no room left for this file": a full disk or a used-up quota.
bool is_disk_full_error(std::error_code const& ec);

}  // namespace vt::platform
