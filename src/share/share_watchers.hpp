#pragma once
// The three tasks that watch a running share: its folder, its uploads and its tunnel helper. Each
// holds a share of the share lock and the generation of the start that spawned it, and ends at
// its first check that finds another generation (or, for the supervisor, no server any more).
#include "core/asio.hpp"
#include "core/unbounded_channel.hpp"
#include "server/state.hpp"
#include "share/share_app.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vt::share {

// Stops the share when its folder is no longer a reachable directory.
awaitable<void> watch_shared_folder(AppHandle app, std::string path, std::shared_ptr<ShareLock> lock,
                                    std::uint64_t generation);

// Counts each stored upload, shows it in the tooltip and sends share://upload.
awaitable<void> forward_upload_notices(AppHandle app, UnboundedReceiver<server::UploadNotice> notices,
                                       std::shared_ptr<ShareLock> lock, std::uint64_t generation);

// Starts a new tunnel helper for the same port when the running one has ended by itself.
awaitable<void> supervise_tunnel(AppHandle app, std::shared_ptr<ShareLock> lock, std::uint64_t generation);

// share://upload's payload and share://reconnected's, members in alphabetical order.
std::string upload_event_json(server::UploadNotice const& notice, std::uint64_t count);
std::string reconnected_event_json(std::string const& url);

}  // namespace vt::share
