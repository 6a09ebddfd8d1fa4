#pragma once
// The file-system calls behind folder archives: a private temporary folder that removes itself and
// tells a starting server it is still in use, a lazy folder reader that works from descriptors and
// never follows links, and the output and scratch files of the writer.
#include "core/result.hpp"
#include "platform/fs_result.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vt::platform {

// Owns one temporary folder and removes it with everything in it when released; removal errors
// are ignored. While the guard lives it holds the folder's in-use lock, so a server starting in
// another process leaves the folder alone; a process that dies drops the lock with it, and its
// folder is then recognised as abandoned (see remove_own_dir_if). Only our own real directory is
// removed, never what a link points to. Not thread-safe; moved between threads as a whole.
class TempDirGuard {
 public:
  TempDirGuard() = default;
  TempDirGuard(TempDirGuard&& o) noexcept : dir_(std::exchange(o.dir_, {})), fd_(std::move(o.fd_)) {}
  TempDirGuard& operator=(TempDirGuard&& o) noexcept;
  TempDirGuard(TempDirGuard const&) = delete;
  TempDirGuard& operator=(TempDirGuard const&) = delete;
  ~TempDirGuard() { release(); }

  // Creates `dir` itself exclusively with owner-only rights (0700), making missing parents first,
  // and takes its lock. Fails when anything of that name already exists (a folder someone else
  // prepared is never used), and when the folder is taken away before the lock is held.
  static FsResult<TempDirGuard> create(std::filesystem::path dir);

  std::filesystem::path const& path() const { return dir_; }
  void release() noexcept;

 private:
  TempDirGuard(std::filesystem::path dir, UniqueFd fd) : dir_(std::move(dir)), fd_(std::move(fd)) {}
  std::filesystem::path dir_;
  UniqueFd fd_;  // the folder itself, locked
};

// What a start-up clean-up needs to know of a folder an earlier run may have left.
struct LeftoverDir {
  bool abandoned = false;  // no living process holds its lock
};

// Removes `dir` with everything in it when it is our own real directory (not a link, not another
// user's) and `decide` says so. While `decide` runs and the removal goes on, the folder's lock is
// held when it was free, so its owner cannot be a living process. Failures are ignored.
void remove_own_dir_if(std::filesystem::path const& dir, std::function<bool(LeftoverDir const&)> const& decide);

// A fresh descriptor of the folder `rel` ("/"-separated, "" for `base` itself) beneath the folder
// `base`, looked up one name at a time without following any link: a link anywhere on the way
// fails with `too_many_symbolic_link_levels`, so a name swapped for a link since it was listed
// never leads outside `base`. Works on every kernel.
FsResult<UniqueFd> open_folder_without_links(int base, std::string_view rel);

enum class EntryKind { directory, regular, other };

struct ListedEntry {
  std::string name;  // raw bytes as the file system holds them
  EntryKind kind = EntryKind::other;  // of the entry itself: a link is `other`
  std::uint64_t size = 0;  // regular files only
};

// Reads one folder entry by entry, in the file system's order, so a caller can stop early on a
// huge folder. Not thread-safe.
class DirectoryReader {
 public:
  DirectoryReader(DirectoryReader&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  DirectoryReader& operator=(DirectoryReader&&) = delete;
  ~DirectoryReader();

  // Reads the folder `folder` refers to; the reader owns the descriptor from then on. Give it a
  // descriptor of its own (open_folder_without_links): reading moves the descriptor's position.
  static FsResult<DirectoryReader> open(UniqueFd folder);
  // The next entry except "." and "..", none at the end; an error of the listing or of
  // examining an entry fails.
  FsResult<std::optional<ListedEntry>> next();
  // The sub-folder `name` of this folder, for reading; a link in its place is refused with
  // `too_many_symbolic_link_levels`.
  FsResult<UniqueFd> open_child(std::string const& name) const;

 private:
  explicit DirectoryReader(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // DIR*
};

// A file written front to back (plus read back for scratch files). Not thread-safe.
class OutputFile {
 public:
  OutputFile() = default;
  // Creates or truncates `path` (0600).
  static FsResult<OutputFile> create(std::filesystem::path const& path);
  // A nameless read-write file inside `dir`; it vanishes when closed.
  static FsResult<OutputFile> create_scratch(std::filesystem::path const& dir);

  Result<void> write_all(std::span<char const> bytes);
  // Appends the first `length` bytes of `from` (a scratch file), inside the kernel when it can.
  Result<void> append_copy(OutputFile const& from, std::uint64_t length);
  // Closes and reports a failure of the final write-back.
  Result<void> close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace vt::platform
