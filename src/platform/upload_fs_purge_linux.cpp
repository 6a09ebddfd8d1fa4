// What a crash or a kill left of unfinished uploads, removed at the next start. Every step works
// relative to an open folder and never follows a link, so a link inside the uploads folder
// (made by the owner, or swapped in during the walk) cannot lead the removal anywhere else.
#include "platform/unique_fd.hpp"
#include "platform/upload_fs.hpp"
#include "platform/walk_without_links.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vt::platform {

namespace {

struct Entry {
  std::string name;
  struct stat st {};
};

using FileId = std::pair<dev_t, ino_t>;

// Only names of exactly the form the server makes: a visitor's ".vtupload-notes.link" stays.
bool is_ours(std::string const& name, std::string_view suffix) { return is_upload_file_name(name, suffix); }

std::vector<Entry> read_entries(int dir_fd) {
  std::vector<Entry> entries;
  UniqueFd fd(::dup(dir_fd));
  if (!fd.valid()) return entries;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return entries;
  fd.release();  // the DIR owns it now
  ::rewinddir(dir);
  while (dirent const* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::move(name)};
    if (::fstatat(dir_fd, entry.name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

// The file name a name record holds, when it is one plain name.
std::string recorded_name(int dir_fd, std::string const& marker) {
  UniqueFd fd(::openat(dir_fd, marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  char buf[512];
  ssize_t const n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return {};
  std::string name(buf, static_cast<std::size_t>(n));
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return {};
  return name;
}

bool is_empty_file(struct stat const& st) { return S_ISREG(st.st_mode) && st.st_size == 0; }

void remove_empty_file(int dir_fd, std::string const& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && is_empty_file(st))
    ::unlinkat(dir_fd, name.c_str(), 0);
}

void purge_folder(int dir_fd, int depth_left) {
  std::vector<Entry> const entries = read_entries(dir_fd);
  std::set<FileId> reserved;  // files that a marker is a second name of
  std::vector<std::string> markers;
  for (Entry const& e : entries) {
    bool const file = S_ISREG(e.st.st_mode);
    if (is_ours(e.name, kPartSuffix) && !S_ISDIR(e.st.st_mode)) {
      ::unlinkat(dir_fd, e.name.c_str(), 0);
    } else if (file && is_ours(e.name, kLinkMarkerSuffix)) {
      reserved.insert({e.st.st_dev, e.st.st_ino});
      markers.push_back(e.name);
    } else if (file && is_ours(e.name, kNameMarkerSuffix)) {
      if (std::string const name = recorded_name(dir_fd, e.name); !name.empty()) remove_empty_file(dir_fd, name);
      markers.push_back(e.name);
    }
  }
  for (Entry const& e : entries)
    if (is_empty_file(e.st) && reserved.count({e.st.st_dev, e.st.st_ino}) && !is_ours(e.name, kLinkMarkerSuffix))
      remove_empty_file(dir_fd, e.name);
  for (std::string const& marker : markers) ::unlinkat(dir_fd, marker.c_str(), 0);
  if (depth_left <= 0) return;
  for (Entry const& e : entries) {
    if (!S_ISDIR(e.st.st_mode)) continue;
    auto sub = open_name_without_link(dir_fd, e.name, O_RDONLY | O_DIRECTORY);
    if (sub) purge_folder(sub->get(), depth_left - 1);
  }
}

}  // namespace

void purge_unfinished_uploads(std::filesystem::path const& uploads_dir, int max_depth) {
  // Beneath the shared folder, like every upload: an uploads folder that is a link leading out
  // is not ours to clean.
  auto base = open_uploads_folder(uploads_dir);
  if (!base) return;
  // The uploads folder is open only for lookups: a descriptor of it that can be read.
  auto dir = walk_without_links(base->get(), "", O_RDONLY | O_DIRECTORY);
  if (dir) purge_folder(dir->get(), max_depth);
}

}  // namespace vt::platform
