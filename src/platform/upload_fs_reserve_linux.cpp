// Reserved final names and the move of a finished upload onto its reservation.
#include "platform/upload_fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::optional<struct stat> lstat_of(fs::path const& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_our_empty_file(struct stat const& st, Reservation const& reservation) {
  if (!S_ISREG(st.st_mode) || st.st_size != 0) return false;
  if (!reservation.linked) return true;
  auto const marker = lstat_of(reservation.marker_path);
  return marker && marker->st_dev == st.st_dev && marker->st_ino == st.st_ino;
}

fs::path marker_path(fs::path const& final_path, std::string_view token, std::string_view suffix) {
  std::string name(kUploadFilePrefix);
  name.append(token).append(suffix);
  return final_path.parent_path() / name;
}

// No hard links on this file system: the reservation first, then a record of its name. A crash
// between the two leaves an empty file that a restart cannot tell from a visitor's: it stays.
FsResult<Reservation> reserve_with_name_record(fs::path const& final_path, std::string_view token) {
  Reservation reservation{final_path, marker_path(final_path, token, kNameMarkerSuffix), false};
  auto reserved = WriteFile::create_new(final_path);
  if (!reserved) return reserved.error();
  auto record = WriteFile::create_new(reservation.marker_path);
  std::string const name = final_path.filename().native();
  FsResult<void> written = record ? record->write_all(name) : FsResult<void>(record.error());
  if (written) written = record->close();
  if (!written) {
    ::unlink(reservation.marker_path.c_str());
    ::unlink(final_path.c_str());
    return written.error();
  }
  return reservation;
}

bool lacks_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

FsResult<Reservation> reserve_final_name(fs::path const& final_path, std::string_view token) {
  Reservation reservation{final_path, marker_path(final_path, token, kLinkMarkerSuffix), true};
  if (auto marker = WriteFile::create_new(reservation.marker_path); !marker) return marker.error();
  if (::link(reservation.marker_path.c_str(), final_path.c_str()) == 0) return reservation;
  int const error = errno;
  ::unlink(reservation.marker_path.c_str());
  if (lacks_hard_links(error)) return reserve_with_name_record(final_path, token);
  return std::error_code(error, std::system_category());
}

bool holds_reservation(Reservation const& reservation) {
  auto const st = lstat_of(reservation.final_path);
  return st && is_our_empty_file(*st, reservation);
}

FsResult<void> move_onto_reservation(fs::path const& part, Reservation const& reservation) {
  char const* const to = reservation.final_path.c_str();
  auto const there = lstat_of(reservation.final_path);
  FsResult<void> moved;
  if (!there && errno == ENOENT) {
    moved = rename_no_replace(part, reservation.final_path);
  } else if (!there) {
    moved = last_error();
  } else if (!is_our_empty_file(*there, reservation)) {
    moved = std::make_error_code(std::errc::file_exists);
  } else if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    auto const swapped = lstat_of(part);
    if (swapped && is_our_empty_file(*swapped, reservation)) {
      ::unlink(part.c_str());
    } else {
      // The owner put a file of their own there between the test and the swap: it goes back.
      ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, to, RENAME_EXCHANGE);
      moved = std::make_error_code(std::errc::file_exists);
    }
  } else if (errno == EINVAL || errno == ENOSYS) {
    // No atomic swap on this file system: the name was never free, so only the owner could race.
    if (::rename(part.c_str(), to) != 0) moved = last_error();
  } else {
    moved = last_error();
  }
  if (moved) ::unlink(reservation.marker_path.c_str());
  return moved;
}

void release_reservation(Reservation const& reservation) {
  if (holds_reservation(reservation)) ::unlink(reservation.final_path.c_str());
  ::unlink(reservation.marker_path.c_str());
}

void remove_empty_folder(fs::path const& dir) { ::rmdir(dir.c_str()); }

}  // namespace vt::platform
