#pragma once
// The file calls visitor uploads need: exclusive creation, appending to an existing file, and a
// rename that never replaces anything. Errors keep their OS number (std::error_code), because a
// full disk is told to the visitor in other words than any other failure.
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace vt::platform {

template <class T>
using FsResult = boost::system::result<T, std::error_code>;

// A file open for writing, closed on destruction (errors of that close are lost: call close()
// when they matter). Used by one task at a time; not thread-safe.
class WriteFile {
 public:
  WriteFile() = default;
  WriteFile(WriteFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  WriteFile& operator=(WriteFile&& o) noexcept;
  WriteFile(WriteFile const&) = delete;
  WriteFile& operator=(WriteFile const&) = delete;
  ~WriteFile();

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

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit WriteFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Moves `from` to `to` only when nothing is at `to`; fails with `file_exists` otherwise.
// Works on file systems without an atomic no-replace rename through a hard link.
FsResult<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);

// True for the errors that mean "no room left for this file": a full disk or a used-up quota.
bool is_disk_full_error(std::error_code const& ec);

}  // namespace vt::platform
