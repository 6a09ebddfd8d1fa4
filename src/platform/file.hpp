#pragma once
// Regular-file access for streaming replies: an owned descriptor read at explicit offsets, so one
// open file can be shared by no one and never needs a seek.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace vt::platform {

enum class FileKind { missing, regular, directory, other };

struct FileInfo {
  FileKind kind = FileKind::missing;
  std::uint64_t size = 0;
};

// Metadata with links followed. A failure (missing, unreadable) reads as FileKind::missing.
FileInfo file_info(std::filesystem::path const& path);

class File {
 public:
  File() = default;
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(File const&) = delete;
  File& operator=(File const&) = delete;
  ~File();

  // Opens for reading without waiting in a FIFO's open; check info() before reading.
  static Result<File> open_read(std::filesystem::path const& path);

  // Metadata of the open descriptor.
  FileInfo info() const;

  // Reads up to buf.size() bytes at offset; 0 at the end of the file. Retries EINTR.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const;

  bool is_open() const { return fd_ >= 0; }
  int native() const { return fd_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vt::platform
