// Reserved final names and the move of a finished upload onto its reservation, all relative to
// the folder's descriptor.
#include "platform/upload_fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::optional<struct stat> stat_at(UniqueFd const& dir, std::string const& name) {
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool is_our_empty_file(UniqueFd const& dir, struct stat const& st, Reservation const& reservation) {
  if (!S_ISREG(st.st_mode) || st.st_size != 0) return false;
  if (!reservation.linked) return true;
  auto const marker = stat_at(dir, reservation.marker_name);
  return marker && marker->st_dev == st.st_dev && marker->st_ino == st.st_ino;
}

int rename_at(UniqueFd const& dir, std::string const& from, std::string const& to, unsigned flags) {
  return ::renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), flags);
}

// Moves `from` to `to` only when nothing is at `to`; `file_exists` otherwise. Some file systems
// (FUSE, network shares) refuse RENAME_NOREPLACE, and some of those refuse hard links as well;
// the last step there is a test and a plain rename, which can only race with the share's owner.
FsResult<void> rename_no_replace(UniqueFd const& dir, std::string const& from, std::string const& to) {
  if (rename_at(dir, from, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  if (::linkat(dir.get(), from.c_str(), dir.get(), to.c_str(), 0) == 0) {
    ::unlinkat(dir.get(), from.c_str(), 0);
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return last_error();
  if (stat_at(dir, to) || errno != ENOENT) return std::make_error_code(std::errc::file_exists);
  if (rename_at(dir, from, to, 0) != 0) return last_error();
  return {};
}

// No hard links on this file system: the reservation first, then a record of its name. A crash
// between the two leaves an empty file that a restart cannot tell from a visitor's: it stays.
FsResult<Reservation> reserve_with_name_record(UniqueFd const& dir, std::string const& final_name,
                                               std::string_view token) {
  Reservation reservation{final_name, upload_file_name(token, kNameMarkerSuffix), false};
  // Closed at once: an upload holds only so many descriptors while it opens its files.
  if (auto reserved = WriteFile::create_new_at(dir, final_name); !reserved) return reserved.error();
  auto record = WriteFile::create_new_at(dir, reservation.marker_name);
  FsResult<void> written = record ? record->write_all(final_name) : FsResult<void>(record.error());
  if (written) written = record->close();
  if (!written) {
    ::unlinkat(dir.get(), reservation.marker_name.c_str(), 0);
    ::unlinkat(dir.get(), final_name.c_str(), 0);
    return written.error();
  }
  return reservation;
}

bool lacks_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

FsResult<Reservation> reserve_final_name(UniqueFd const& dir, std::string const& final_name, std::string_view token) {
  Reservation reservation{final_name, upload_file_name(token, kLinkMarkerSuffix), true};
  if (auto marker = WriteFile::create_new_at(dir, reservation.marker_name); !marker) return marker.error();
  char const* const marker = reservation.marker_name.c_str();
  if (::linkat(dir.get(), marker, dir.get(), final_name.c_str(), 0) == 0) return reservation;
  int const error = errno;
  ::unlinkat(dir.get(), marker, 0);
  if (lacks_hard_links(error)) return reserve_with_name_record(dir, final_name, token);
  return std::error_code(error, std::system_category());
}

bool holds_reservation(UniqueFd const& dir, Reservation const& reservation) {
  auto const st = stat_at(dir, reservation.final_name);
  return st && is_our_empty_file(dir, *st, reservation);
}

FsResult<void> move_onto_reservation(UniqueFd const& dir, std::string const& part, Reservation const& reservation) {
  std::string const& to = reservation.final_name;
  auto const there = stat_at(dir, to);
  FsResult<void> moved;
  if (!there && errno == ENOENT) {
    moved = rename_no_replace(dir, part, to);
  } else if (!there) {
    moved = last_error();
  } else if (!is_our_empty_file(dir, *there, reservation)) {
    moved = std::make_error_code(std::errc::file_exists);
  } else if (rename_at(dir, part, to, RENAME_EXCHANGE) == 0) {
    auto const swapped = stat_at(dir, part);
    if (swapped && is_our_empty_file(dir, *swapped, reservation)) {
      ::unlinkat(dir.get(), part.c_str(), 0);
    } else {
      // The owner put a file of their own there between the test and the swap: it goes back.
      rename_at(dir, part, to, RENAME_EXCHANGE);
      moved = std::make_error_code(std::errc::file_exists);
    }
  } else if (errno == EINVAL || errno == ENOSYS) {
    // No atomic swap on this file system: the name was never free, so only the owner could race.
    if (rename_at(dir, part, to, 0) != 0) moved = last_error();
  } else {
    moved = last_error();
  }
  if (moved) ::unlinkat(dir.get(), reservation.marker_name.c_str(), 0);
  return moved;
}

void remove_file_at(UniqueFd const& dir, std::string const& name) { ::unlinkat(dir.get(), name.c_str(), 0); }

void release_reservation(UniqueFd const& dir, Reservation const& reservation) {
  if (holds_reservation(dir, reservation)) ::unlinkat(dir.get(), reservation.final_name.c_str(), 0);
  ::unlinkat(dir.get(), reservation.marker_name.c_str(), 0);
}

}  // namespace vt::platform
