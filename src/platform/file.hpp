#pragma once
// Regular-file access for streaming replies: an owned descriptor read at explicit offsets, so one
// open file can be shared by no one and never needs a seek. Also the lookups beneath a folder
// descriptor that keep a visitor's path inside the shared folder whatever links it meets.
// platform/opening.hpp lists every way to open something and says which to use when.
#include "core/result.hpp"
#include "platform/fs_result.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vt::platform {

enum class FileKind { missing, regular, directory, other };

struct FileInfo {
  FileKind kind = FileKind::missing;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};  // last write
};

// Metadata with links followed. A failure (missing, unreadable) reads as FileKind::missing.
FileInfo file_info(std::filesystem::path const& path);

// As file_info, with the failure's OS error kept, for callers that must not take a kernel short
// of memory for an entry that is gone.
FsResult<FileInfo> examine_path(std::filesystem::path const& path);

// A call that failed for want of descriptors (the process's or the system's) or kernel memory
// (ENOMEM, ENOBUFS). It says nothing about the entry, and passes by itself as other work ends.
bool is_out_of_resources(std::error_code ec);

// Whether a lookup may wait for the disk. `cached_only` answers `resource_unavailable_try_again`
// instead, so it can run on an I/O thread.
enum class Lookup { cached_only, may_block };

// Whether a lookup beneath a folder follows links that stay inside it, or refuses every link
// with `too_many_symbolic_link_levels`.
enum class Links { follow_inside, refuse };

// A folder opened (links followed) only as the base of lookups beneath it. Not readable itself.
FsResult<UniqueFd> open_lookup_base(std::filesystem::path const& dir, Lookup lookup);

// The folder `rel` ("/"-separated) beneath the folder `base`, opened as open_lookup_base opens
// one, with the lookup of open_beneath: links followed only while they stay beneath `base`, a step
// out answers `cross_device_link`, kernels without the lookup `function_not_supported` (or
// `operation_not_permitted`, `invalid_argument`).
FsResult<UniqueFd> open_lookup_base_beneath(UniqueFd const& base, std::string const& rel);

// Makes every lookup beneath a folder answer `function_not_supported`, as on a kernel without
// them, so that tests can run the fallbacks on this one. Process-wide.
void pretend_no_beneath_lookup(bool pretend);

// Not thread-safe; moved between threads as a whole.
class File {
 public:
  File() = default;

  // Opens for reading without waiting in a FIFO's open; check info() before reading.
  static FsResult<File> open_read(std::filesystem::path const& path);

  // Opens `rel` ("/"-separated, "" for the folder itself) beneath `base` for reading, without
  // waiting in a FIFO's open. The kernel refuses every step that would leave `base`, through ".."
  // or a link, and every absolute link, with `cross_device_link`, so nothing outside can be
  // opened however the folders change meanwhile. Kernels or sandboxes without this lookup answer
  // `function_not_supported` (or `operation_not_permitted`, `invalid_argument`).
  static FsResult<File> open_beneath(UniqueFd const& base, std::string const& rel, Lookup lookup,
                                     Links links = Links::follow_inside);

  // Opens `path` for reading, without waiting in a FIFO's open, when no step of it is a link: any
  // link on the way answers `too_many_symbolic_link_levels`. A path without ".." then names
  // exactly the entry its words say, however the folders change meanwhile.
  static FsResult<File> open_without_links(std::filesystem::path const& path, Lookup lookup);

  // As open_beneath, but only for metadata: works on entries this process may not read.
  static FsResult<File> open_beneath_for_info(UniqueFd const& base, std::string const& rel);

  // For kernels without the lookup of open_beneath: opens `root` (links followed: it is the
  // owner's folder), then walks `rel` ("/"-separated, no empty, "." or ".." pieces) one piece at
  // a time, each opened beneath the folder the step before opened, with no link followed on any
  // step (see walk_without_links): a link met answers `too_many_symbolic_link_levels`. The entry
  // is opened for reading (without waiting in a FIFO's open), or only for metadata.
  enum class Purpose { read, info };
  static FsResult<File> open_walking(std::filesystem::path const& root, std::string const& rel, Purpose purpose);

  // Metadata of the open descriptor.
  FileInfo info() const;

  // Reads up to buf.size() bytes at offset; 0 at the end of the file. Retries EINTR.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const;

  // Reads what the page cache holds from offset on, up to buf.size() bytes, without waiting for
  // the disk: the count (0 at the end of the file), or none when nothing could be read without
  // waiting or the system cannot tell.
  std::optional<std::size_t> read_cached_at(std::uint64_t offset, std::span<char> buf) const;

  // Whether the page cache holds every byte of [offset, offset + length), read in and ready, so
  // that handing them to a socket cannot wait for the disk. False when it does not, or when the
  // system cannot tell (old kernel, sandbox, a file this process may not ask about).
  bool is_cached(std::uint64_t offset, std::size_t length) const;

  bool is_open() const { return fd_.valid(); }
  int native() const { return fd_.get(); }

 private:
  explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vt::platform
