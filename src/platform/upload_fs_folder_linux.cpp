// The folders uploads land in, opened beneath the shared folder. Each folder is made relative to
// the descriptor of its parent and then opened beneath the uploads folder's descriptor, where the
// kernel refuses any step out (without that lookup, each name is opened beneath its parent with no
// link followed); so a folder swapped for a link meanwhile leads nowhere outside.
#include "platform/upload_fs.hpp"

#include "platform/file.hpp"
#include "platform/walk_without_links.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Kernels before 5.6, and sandboxes that filter the call, have no lookup beneath a folder.
bool lacks_openat2(int error) { return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG; }

// True when `name` in `dir` is neither a folder nor a link (nor missing).
bool is_plain_file_at(UniqueFd const& dir, std::string const& name) {
  struct stat st {};
  return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
         !S_ISLNK(st.st_mode);
}

// Opens pieces[0..=i] given the parent (pieces[0..i]) already open.
FsResult<UniqueFd> open_step(UniqueFd const& uploads, UniqueFd const& parent, std::span<std::string const> pieces,
                             std::size_t i, std::string& rel, bool& beneath) {
  if (!rel.empty()) rel += '/';
  rel += pieces[i];
  if (beneath) {
    auto opened = open_lookup_base_beneath(uploads, rel);
    if (opened || !lacks_openat2(opened.error().value())) return opened;
    beneath = false;
  }
  // Without the lookup every link is refused, even one that would stay inside.
  auto opened = open_name_without_link(parent.get(), pieces[i], O_PATH | O_DIRECTORY);
  // "Not a folder", yet a folder or a link stands there now: the name was swapped between the open
  // and its check for a link, so a link stood in the folder's place. Refused as that link.
  if (!opened && opened.error() == std::errc::not_a_directory && !is_plain_file_at(parent, pieces[i]))
    return std::error_code(ELOOP, std::system_category());
  return opened;
}

FsResult<UniqueFd> duplicate(UniqueFd const& fd) {
  int const copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  return UniqueFd(copy);
}

// Walks the pieces; with `make`, each missing folder is made on the way.
FsResult<UniqueFd> walk(UniqueFd const& uploads, std::span<std::string const> pieces, bool make,
                        std::size_t& made_from) {
  made_from = pieces.size();
  // With nothing to make, one lookup beneath the uploads folder holds the folder alone, never its
  // parents: an upload that takes its folders back holds no more than while it moves.
  if (!make && !pieces.empty()) {
    std::string rel;
    for (std::string const& piece : pieces) rel.append(rel.empty() ? "" : "/").append(piece);
    auto opened = open_lookup_base_beneath(uploads, rel);
    if (opened || !lacks_openat2(opened.error().value())) return opened;
  }
  auto current = duplicate(uploads);
  if (!current) return current;
  std::string rel;
  bool beneath = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (make) {
      if (::mkdirat(current->get(), pieces[i].c_str(), 0755) == 0) {
        if (made_from == pieces.size()) made_from = i;
      } else if (errno != EEXIST) {
        return last_error();
      }
    }
    auto next = open_step(uploads, *current, pieces, i, rel, beneath);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

}  // namespace

FsResult<UniqueFd> open_uploads_folder(std::filesystem::path const& uploads_dir) {
  std::filesystem::path const parent_path = uploads_dir.parent_path();
  UniqueFd parent(::open(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return last_error();
  std::string const name = uploads_dir.filename().native();
  // The owner may have removed it since the start: the server's own folder is made again.
  if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return last_error();
  std::string const pieces[] = {name};
  std::size_t made_from = 0;
  return walk(parent, pieces, false, made_from);
}

FsResult<UniqueFd> open_folder_beneath(UniqueFd const& uploads, std::span<std::string const> pieces) {
  std::size_t made_from = 0;
  return walk(uploads, pieces, false, made_from);
}

FsResult<UniqueFd> make_folder_beneath(UniqueFd const& uploads, std::span<std::string const> pieces,
                                       std::size_t& made_from) {
  return walk(uploads, pieces, true, made_from);
}

void remove_made_folders(UniqueFd const& uploads, std::span<std::string const> pieces, std::size_t made_from) {
  for (std::size_t end = pieces.size(); end > made_from; --end) {
    auto parent = open_folder_beneath(uploads, pieces.first(end - 1));
    if (!parent) return;
    // Never removes a file put in the folder's place: unlinkat with AT_REMOVEDIR takes folders only.
    if (::unlinkat(parent->get(), pieces[end - 1].c_str(), AT_REMOVEDIR) != 0) return;
  }
}

}  // namespace vt::platform
