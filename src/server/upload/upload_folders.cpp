#include "server/upload/upload_folders.hpp"

#include "platform/upload_fs.hpp"

#include <vector>

namespace vt::server {

namespace {

// "a", "a/b", "a/b/c": each folder on the way, outermost first.
std::vector<std::string> folders_on_the_way(std::span<std::string const> pieces) {
  std::vector<std::string> paths;
  paths.reserve(pieces.size());
  std::string path;
  for (std::string const& piece : pieces) {
    if (!path.empty()) path += '/';
    path += piece;
    paths.push_back(path);
  }
  return paths;
}

}  // namespace

platform::FsResult<platform::UniqueFd> UploadFolders::enter(platform::UniqueFd const& uploads,
                                                            std::span<std::string const> pieces,
                                                            std::size_t& made_from) {
  {
    // Counted before anything is made: a folder this upload is about to enter is never removed
    // under it by another upload's leaving.
    std::lock_guard lock(mutex_);
    for (std::string const& path : folders_on_the_way(pieces)) ++folders_[path].uploads;
  }
  auto folder = platform::make_folder_beneath(uploads, pieces, made_from);
  mark_made(pieces, made_from);
  if (!folder) leave(uploads, pieces, false);
  return folder;
}

platform::FsResult<platform::UniqueFd> UploadFolders::make_again(platform::UniqueFd const& uploads,
                                                                 std::span<std::string const> pieces) {
  std::size_t made_from = pieces.size();
  auto folder = platform::make_folder_beneath(uploads, pieces, made_from);
  mark_made(pieces, made_from);
  return folder;
}

void UploadFolders::mark_made(std::span<std::string const> pieces, std::size_t made_from) {
  if (made_from >= pieces.size()) return;
  std::vector<std::string> const paths = folders_on_the_way(pieces);
  std::lock_guard lock(mutex_);
  for (std::size_t i = made_from; i < paths.size(); ++i)
    if (auto it = folders_.find(paths[i]); it != folders_.end()) it->second.made = true;
}

void UploadFolders::leave(platform::UniqueFd const& uploads, std::span<std::string const> pieces, bool stored) {
  std::vector<std::string> const paths = folders_on_the_way(pieces);
  std::lock_guard lock(mutex_);
  for (std::string const& path : paths) {
    auto it = folders_.find(path);
    if (it == folders_.end() || it->second.uploads == 0) continue;
    --it->second.uploads;
    if (stored) it->second.made = false;
  }
  // Deepest first: a folder is used by at least the uploads of every folder below it, so once one
  // is still used, every folder above it is too.
  for (std::size_t end = paths.size(); end > 0; --end) {
    auto it = folders_.find(paths[end - 1]);
    if (it == folders_.end()) continue;
    if (it->second.uploads != 0) break;
    bool const made = it->second.made;
    folders_.erase(it);
    // Only while it is empty: a folder holding anything, the owner's files included, stays.
    if (made) platform::remove_made_folders(uploads, pieces.first(end), end - 1);
  }
}

}  // namespace vt::server
