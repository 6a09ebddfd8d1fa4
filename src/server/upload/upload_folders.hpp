#pragma once
// The folders below the uploads folder that uploads made, and how many uploads in flight use each,
// so that the last upload to leave such a folder unfinished removes it while it is empty. An
// upload's folder is often made by another upload that has ended since: judged by each upload's
// own making alone, a folder made by one that failed while another's files were in it would stay
// when that other one failed too. A folder the owner made stays, and so does one a stored upload
// put a file in, whatever became of that file.
#include "platform/fs_result.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

namespace vt::server {

// Thread-safe: one std::mutex, held for the count steps and for the removal of folders nobody
// uses any more (so no upload can enter a folder while it is being removed), never for a making.
// Memory: one entry per folder on the way of an upload in flight.
class UploadFolders {
 public:
  // Blocking. The folder `pieces` below `uploads`, each missing folder made on the way (see
  // platform::make_folder_beneath, also for `made_from`), used by one more upload from now on.
  // On failure the upload uses nothing: the folders it made go again while nobody uses them.
  platform::FsResult<platform::UniqueFd> enter(platform::UniqueFd const& uploads, std::span<std::string const> pieces,
                                               std::size_t& made_from);
  // Blocking. The folder of an upload that uses it already, made again where it vanished.
  platform::FsResult<platform::UniqueFd> make_again(platform::UniqueFd const& uploads,
                                                    std::span<std::string const> pieces);
  // Blocking, errors ignored. One upload no longer uses `pieces`. `stored`: its file lies there
  // now, and every folder on its way is kept from now on. Otherwise every folder on the way that
  // uploads made and no upload uses any more is removed while it is empty, deepest first.
  void leave(platform::UniqueFd const& uploads, std::span<std::string const> pieces, bool stored);

 private:
  struct Use {
    std::size_t uploads = 0;
    bool made = false;  // by an upload, and no stored upload has put a file below it since
  };
  void mark_made(std::span<std::string const> pieces, std::size_t made_from);

  std::mutex mutex_;
  std::unordered_map<std::string, Use> folders_;  // by path below the uploads folder, "/"-separated
};

}  // namespace vt::server
