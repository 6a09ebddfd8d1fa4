#include "platform/file.hpp"

#include "core/os_error.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vt::platform {

namespace {

FileInfo info_from_stat(struct stat const& st) {
  FileInfo fi;
  if (S_ISREG(st.st_mode))
    fi.kind = FileKind::regular;
  else if (S_ISDIR(st.st_mode))
    fi.kind = FileKind::directory;
  else
    fi.kind = FileKind::other;
  fi.size = static_cast<std::uint64_t>(st.st_size);
  fi.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

// cachestat(2) arrived in Linux 6.5, after the system headers this builds against; its number
// is the same on every architecture.
constexpr long kCachestat = 451;
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct Cachestat {
  std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};

std::error_code last_error() { return {errno, std::system_category()}; }

std::atomic<bool> no_beneath_lookup{false};

// glibc 2.36 has no wrapper for openat2.
FsResult<UniqueFd> open_at(int dir, char const* path, std::uint64_t flags, std::uint64_t resolve, Lookup lookup) {
  if (no_beneath_lookup.load(std::memory_order_relaxed)) return std::error_code(ENOSYS, std::system_category());
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve | (lookup == Lookup::cached_only ? RESOLVE_CACHED : 0);
  for (;;) {
    long const fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno != EINTR) return last_error();
  }
}

FsResult<UniqueFd> open_beneath_with(UniqueFd const& base, std::string const& rel, std::uint64_t flags,
                                     Lookup lookup, Links links) {
  // Magic links (/proc/self/fd/N and the like) jump anywhere without being absolute paths.
  std::uint64_t const resolve =
      RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::refuse ? RESOLVE_NO_SYMLINKS : 0);
  return open_at(base.get(), rel.empty() ? "." : rel.c_str(), flags, resolve, lookup);
}

}  // namespace

void pretend_no_beneath_lookup(bool pretend) { no_beneath_lookup.store(pretend, std::memory_order_relaxed); }

FileInfo file_info(std::filesystem::path const& path) {
  auto info = examine_path(path);
  return info ? *info : FileInfo{};
}

FsResult<FileInfo> examine_path(std::filesystem::path const& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  return info_from_stat(st);
}

bool is_out_of_resources(std::error_code ec) {
  if (ec.category() != std::system_category() && ec.category() != std::generic_category()) return false;
  int const error = ec.value();
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

FsResult<UniqueFd> open_lookup_base(std::filesystem::path const& dir, Lookup lookup) {
  return open_at(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY, 0, lookup);
}

FsResult<UniqueFd> open_lookup_base_beneath(UniqueFd const& base, std::string const& rel) {
  return open_beneath_with(base, rel, O_PATH | O_DIRECTORY, Lookup::may_block, Links::follow_inside);
}

FsResult<File> File::open_read(std::filesystem::path const& path) {
  // O_NONBLOCK keeps open() of a FIFO from waiting for a writer. It has no effect on reads of a
  // regular file, the only kind callers go on to read (they check info() first).
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return last_error();
  return File(std::move(fd));
}

FsResult<File> File::open_beneath(UniqueFd const& base, std::string const& rel, Lookup lookup, Links links) {
  // O_NONBLOCK: see open_read.
  int const flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  // One plain name with no link allowed needs no lookup beneath a folder: O_NOFOLLOW gives the
  // same guarantee on every kernel.
  bool const one_name = !rel.empty() && rel != "." && rel != ".." && rel.find('/') == std::string::npos;
  if (one_name && links == Links::refuse && lookup == Lookup::may_block) {
    UniqueFd fd(::openat(base.get(), rel.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::error_code(errno, std::system_category());
    return File(std::move(fd));
  }
  auto fd = open_beneath_with(base, rel, flags, lookup, links);
  if (!fd) return fd.error();
  return File(std::move(*fd));
}

FsResult<File> File::open_without_links(std::filesystem::path const& path, Lookup lookup) {
  // O_NONBLOCK: see open_read.
  auto fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, RESOLVE_NO_SYMLINKS, lookup);
  if (!fd) return fd.error();
  return File(std::move(*fd));
}

FsResult<File> File::open_beneath_for_info(UniqueFd const& base, std::string const& rel) {
  auto fd = open_beneath_with(base, rel, O_PATH, Lookup::may_block, Links::follow_inside);
  if (!fd) return fd.error();
  return File(std::move(*fd));
}

FileInfo File::info() const {
  struct stat st {};
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return {};
  return info_from_stat(st);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buf) const {
  for (;;) {
    ssize_t n = ::pread(fd_.get(), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

std::optional<std::size_t> File::read_cached_at(std::uint64_t offset, std::span<char> buf) const {
  iovec piece{buf.data(), buf.size()};
  ssize_t const n = ::preadv2(fd_.get(), &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  if (n < 0) return std::nullopt;  // EAGAIN, or a file system or kernel without RWF_NOWAIT
  return static_cast<std::size_t>(n);
}

bool File::is_cached(std::uint64_t offset, std::size_t length) const {
  if (length == 0) return true;
  long const page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t const first = offset / page, last = (offset + length - 1) / page;
  CachestatRange range{first * page, (last - first + 1) * page};
  Cachestat stat{};
  if (::syscall(kCachestat, fd_.get(), &range, &stat, 0) != 0) return false;
  if (stat.cached != last - first + 1) return false;
  // A page still being read in counts as cached but is not ready. Read-ahead fills pages in
  // order, so the last page of the range is the one to ask, without waiting, whether it is ready.
  // File systems that cannot answer without waiting (network ones) say no here.
  char probe;
  return read_cached_at(offset + length - 1, std::span<char>(&probe, 1)) == std::size_t{1};
}

}  // namespace vt::platform
