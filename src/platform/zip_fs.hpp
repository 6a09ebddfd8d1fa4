#pragma once
// The file-system calls behind folder archives: a private temporary folder that removes itself, a
// lazy folder reader that never follows links, and the output and scratch files of the writer.
#include "core/result.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace vt::platform {

// Creates `dir` itself exclusively with owner-only rights (0700), making missing parents first.
// Fails when anything of that name already exists: a folder someone else prepared is never used.
Result<void> create_private_dir_exclusive(std::filesystem::path const& dir);

// Owns one temporary folder and removes it with everything in it when released; removal errors
// are ignored. Only our own real directory is removed, never what a link points to.
// Not thread-safe; moved between threads as a whole.
class TempDirGuard {
 public:
  TempDirGuard() = default;
  explicit TempDirGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TempDirGuard(TempDirGuard&& o) noexcept : dir_(std::exchange(o.dir_, {})) {}
  TempDirGuard& operator=(TempDirGuard&& o) noexcept;
  TempDirGuard(TempDirGuard const&) = delete;
  TempDirGuard& operator=(TempDirGuard const&) = delete;
  ~TempDirGuard() { release(); }

  std::filesystem::path const& path() const { return dir_; }
  void release() noexcept;

 private:
  std::filesystem::path dir_;
};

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

  // Opens the folder itself; a link in its place is refused.
  static Result<DirectoryReader> open(std::filesystem::path const& dir);
  // The next entry except "." and "..", none at the end; an error of the listing or of
  // examining an entry fails.
  Result<std::optional<ListedEntry>> next();

 private:
  explicit DirectoryReader(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // DIR*
};

// A file written front to back (plus read back for scratch files). Not thread-safe.
class OutputFile {
 public:
  OutputFile() = default;
  // Creates or truncates `path` (0600).
  static Result<OutputFile> create(std::filesystem::path const& path);
  // A nameless read-write file inside `dir`; it vanishes when closed.
  static Result<OutputFile> create_scratch(std::filesystem::path const& dir);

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
