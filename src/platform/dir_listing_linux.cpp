#include "platform/dir_listing.hpp"


#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {

// getdents64 straight into blocks that are kept: names are used where the kernel wrote them,
// with no copy and no lock per entry (readdir takes one).
constexpr std::size_t kBlockSize = 64 * 1024;

// statx asks only for the type and size and never waits for a remote file system to sync.
struct Attr {
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
};

std::optional<Attr> stat_at(int dir_fd, char const* name, int flags) {
  struct statx sx {};
  if (::statx(dir_fd, name, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &sx) != 0) return std::nullopt;
  return Attr{sx.stx_mode, sx.stx_size};
}

std::uint64_t regular_size(Attr const& a) { return S_ISREG(a.mode) ? a.size : 0; }

// Some file systems leave the type unknown: ask for the entry itself, then for a link's target.
std::optional<DirEntry> examine_unknown(int dir_fd, std::string_view name) {
  auto const st = stat_at(dir_fd, name.data(), AT_SYMLINK_NOFOLLOW);
  if (!st) return std::nullopt;
  if (!S_ISLNK(st->mode)) return DirEntry{name, S_ISDIR(st->mode), regular_size(*st)};
  auto const target = stat_at(dir_fd, name.data(), 0);
  if (!target) return std::nullopt;
  return DirEntry{name, false, regular_size(*target)};
}

std::optional<DirEntry> examine(int dir_fd, std::string_view name, unsigned char type) {
  switch (type) {
    case DT_DIR: return DirEntry{name, true, 0};
    case DT_REG: {
      auto const st = stat_at(dir_fd, name.data(), AT_SYMLINK_NOFOLLOW);
      if (!st) return std::nullopt;
      return DirEntry{name, false, regular_size(*st)};
    }
    case DT_LNK: {
      // Listed as a file whatever it points to, with the size of the file it leads to.
      auto const st = stat_at(dir_fd, name.data(), 0);
      if (!st) return std::nullopt;
      return DirEntry{name, false, regular_size(*st)};
    }
    case DT_UNKNOWN: return examine_unknown(dir_fd, name);
    default: return DirEntry{name, false, 0};  // FIFO, socket, device: listed, never read here
  }
}

// Walks the records of one block, as the kernel lays them out; calls `use` with each record's
// type and name.
template <class Use>
void for_each_record(char const* block, std::size_t length, Use use) {
  for (std::size_t at = 0; at < length;) {
    unsigned short reclen = 0;
    std::memcpy(&reclen, block + at + offsetof(struct dirent64, d_reclen), sizeof reclen);
    auto const type = static_cast<unsigned char>(block[at + offsetof(struct dirent64, d_type)]);
    use(type, std::string_view(block + at + offsetof(struct dirent64, d_name)));
    at += reclen;
  }
}

}  // namespace

FsResult<DirListing> list_directory(File const& dir) {
  // Read through the caller's own descriptor from its start: a second open of the folder would
  // cost a descriptor more than the request that lists it counts.
  if (::lseek(dir.native(), 0, SEEK_SET) != 0) return std::error_code(errno, std::system_category());
  DirListing listing;
  std::vector<std::size_t> lengths;
  std::size_t records = 0;
  for (;;) {
    auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
    ssize_t const n = ::getdents64(dir.native(), block.get(), kBlockSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::error_code(errno, std::system_category());
    if (n == 0) break;
    lengths.push_back(static_cast<std::size_t>(n));
    for_each_record(block.get(), lengths.back(), [&](unsigned char, std::string_view) { ++records; });
    listing.blocks.push_back(std::move(block));
  }
  // Counted first, so the entries take one allocation of their size: a large folder is listed
  // without a trail of grown and dropped copies.
  listing.entries.reserve(records);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    for_each_record(listing.blocks[i].get(), lengths[i], [&](unsigned char type, std::string_view name) {
      if (name == "." || name == "..") return;
      if (auto entry = examine(dir.native(), name, type)) listing.entries.push_back(*entry);
    });
  }
  return listing;
}

}  // namespace vt::platform
