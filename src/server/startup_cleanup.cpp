#include "server/startup_cleanup.hpp"

#include "core/unicode.hpp"
#include "platform/os_calls.hpp"
#include "platform/upload_fs.hpp"
#include "platform/zip_fs.hpp"
#include "server/upload/upload_guards.hpp"

namespace vt::server {

namespace fs = std::filesystem;

namespace {
template <class Visit>
void for_each_entry_name(fs::path const& dir, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    visit(it->path(), lossy_utf8(it->path().filename().native()));
  }
}
}  // namespace

void purge_stale_zip_folders(fs::path const& temp_dir) {
  for_each_entry_name(temp_dir, [](fs::path const& path, std::string const& name) {
    if (!name.starts_with("vantorel-zip-")) return;
    // Only our own real folders are looked at. A live build holds its folder's lock until its
    // download ends, however long that takes; a free lock means the process that made the folder
    // has died, however recently.
    platform::remove_own_dir_if(path, [](platform::LeftoverDir const& dir) { return dir.abandoned; });
  });
}

void purge_partial_uploads(fs::path const& uploads_dir) {
  platform::purge_unfinished_uploads(uploads_dir, static_cast<int>(kMaxUploadPathPieces));
}

}  // namespace vt::server
