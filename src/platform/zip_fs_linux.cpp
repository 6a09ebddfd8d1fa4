/*
 * Lists folders from descriptors and writes the output and scratch files of folder archives.
 * DirectoryReader wraps a DIR opened on a descriptor the caller gives up, returns entries one at a
 * time with their own kind and size, and opens sub-folders through open_name_without_link, so no
 * link is followed. OutputFile holds one descriptor. Its append_copy moves bytes from a scratch
 * file inside the kernel, and falls back to pread and write when copy_file_range is refused.
 */
#include "platform/zip_fs.hpp"

#include "core/os_error.hpp"
#include "platform/os_calls.hpp"
#include "platform/walk_without_links.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace vt::platform {

namespace fs = std::filesystem;

namespace {

Result<void> errno_failure() { return fail(os_error_text(errno)); }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regular;
  return EntryKind::other;
}

std::error_code last_error() { return {errno, std::system_category()}; }

// The entry's own kind and size; links are not followed.
FsResult<ListedEntry> examine(int dir_fd, dirent const& ent) {
  ListedEntry out{ent.d_name, EntryKind::other, 0};
  // A DT_DIR entry is taken at its word with no fstatat call, so a folder's size stays 0.
  if (ent.d_type == DT_DIR) {
    out.kind = EntryKind::directory;
    return out;
  }
  // DT_UNKNOWN comes from file systems that do not fill d_type. Those entries, like DT_REG ones,
  // need fstatat for their kind and size.
  if (ent.d_type != DT_REG && ent.d_type != DT_UNKNOWN) return out;  // links, FIFOs, devices, sockets
  struct stat st {};
  if (::fstatat(dir_fd, ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  out.kind = kind_of_mode(st.st_mode);
  if (out.kind == EntryKind::regular) out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

bool is_dot_or_dotdot(char const* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// copy_file_range is refused across some file systems and by old kernels: copy through memory.
Result<void> copy_through_buffer(int from, int to, std::uint64_t at, std::uint64_t length) {
  std::array<char, 64 * 1024> buf;
  while (length > 0) {
    // Chunks are at most 64 KiB: with 100 KiB left, it copies 64 KiB and then 36 KiB.
    std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length));
    // pread reads at an explicit offset and leaves the scratch file's own position untouched.
    ssize_t const n = ::pread(from, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_failure();
    if (n == 0) return fail("scratch file ended early");
    if (auto written = write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n))); !written)
      return written;
    at += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

DirectoryReader::~DirectoryReader() {
  if (handle_) ::closedir(static_cast<DIR*>(handle_));
}

FsResult<DirectoryReader> DirectoryReader::open(UniqueFd folder) {
  DIR* handle = ::fdopendir(folder.get());
  if (!handle) return last_error();
  // fdopendir takes the descriptor only on success; on failure `folder` still owns and closes it.
  folder.release();  // the DIR owns it now
  return DirectoryReader(handle);
}

FsResult<UniqueFd> DirectoryReader::open_child(std::string const& name) const {
  return open_name_without_link(::dirfd(static_cast<DIR*>(handle_)), name, O_RDONLY | O_DIRECTORY);
}

FsResult<UniqueFd> open_folder_without_links(int base, std::string_view rel) {
  return walk_without_links(base, rel, O_RDONLY | O_DIRECTORY);
}

FsResult<std::optional<ListedEntry>> DirectoryReader::next() {
  DIR* dir = static_cast<DIR*>(handle_);
  for (;;) {
    // readdir returns null both at the end and on an error. Clearing errno before the call tells
    // the two apart.
    errno = 0;
    dirent const* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) return last_error();
      return std::optional<ListedEntry>();
    }
    if (is_dot_or_dotdot(ent->d_name)) continue;
    auto entry = examine(::dirfd(dir), *ent);
    if (!entry) return entry.error();
    return std::optional<ListedEntry>(std::move(*entry));
  }
}

FsResult<OutputFile> OutputFile::create(fs::path const& path) {
  // O_NOFOLLOW makes a link at the final name fail instead of truncating what it points to.
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

FsResult<OutputFile> OutputFile::create_scratch(fs::path const& dir) {
  int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return OutputFile(fd);
  // File systems without nameless files: a unique name, unlinked at once.
  fs::path pattern = dir / "scratch-XXXXXX";
  // mkostemp rewrites the template in place, so it needs a writable copy of the path.
  std::string name = pattern.native();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  ::unlink(name.c_str());
  return OutputFile(fd);
}

Result<void> OutputFile::write_all(std::span<char const> bytes) {
  return vt::write_all(fd_.get(), std::string_view(bytes.data(), bytes.size()));
}

Result<void> OutputFile::append_copy(OutputFile const& from, std::uint64_t length) {
  off_t at = 0;
  while (length > 0) {
    // `at` is the read offset in `from`, and the kernel advances it from 0. The null output offset
    // makes the kernel use and move this file's own position, so the copy lands after what was
    // written before.
    ssize_t const n = ::copy_file_range(from.fd_.get(), &at, fd_.get(), nullptr, static_cast<std::size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      return copy_through_buffer(from.fd_.get(), fd_.get(), static_cast<std::uint64_t>(at), length);
    if (n < 0) return errno_failure();
    // Zero bytes before `length` is reached means the scratch file is shorter than the caller
    // said.
    if (n == 0) return fail("scratch file ended early");
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> OutputFile::close() {
  if (int const err = fd_.close(); err != 0) return fail(os_error_text(err));
  return {};
}

}  // namespace vt::platform
