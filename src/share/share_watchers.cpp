/*
 * Runs the per-share watcher loops and builds their event payloads. Each loop compares its
 * generation with the state's under the share lock and exits once another start or a stop has
 * moved it on. The folder watcher stops the share itself and then reports the summary. The upload
 * forwarder counts notices until the server's channel closes.
 */
#include "share/share_watchers.hpp"

#include "core/blocking.hpp"
#include "platform/log_file.hpp"
#include "platform/file.hpp"
#include "qr/qr_svg.hpp"
#include "share/share_desktop.hpp"
#include "share/stop_sharing.hpp"

#include <nlohmann/json.hpp>

namespace vt::share {

namespace {

awaitable<bool> same_generation(ShareLock& lock, std::uint64_t generation) {
  auto guard = co_await lock.mutex.lock();
  co_return lock.state.generation == generation;
}

// Links followed; anything unreadable counts as gone. A stat can hang on a lost network mount,
// so it runs off the control threads.
awaitable<bool> is_reachable_dir(std::string path) {
  auto check = [path] { return platform::file_info(std::filesystem::path(path)).kind == platform::FileKind::directory; };
  co_return co_await run_blocking(std::move(check));
}

std::string dump(nlohmann::json const& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::string upload_event_json(server::UploadNotice const& notice, std::uint64_t count) {
  nlohmann::json j;  // sorted keys: count, name, path, size
  j["count"] = count;
  j["name"] = notice.name;
  j["path"] = notice.path;
  j["size"] = notice.size;
  return dump(j);
}

std::string reconnected_event_json(std::string const& url) {
  nlohmann::json j;  // sorted keys: qrSvg, url
  auto svg = qr::qr_svg(url);
  // A QR failure leaves qrSvg null instead of failing the event.
  j["qrSvg"] = svg ? nlohmann::json(*svg) : nlohmann::json(nullptr);
  j["url"] = url;
  return dump(j);
}

awaitable<void> watch_shared_folder(AppHandle app, std::string path, std::shared_ptr<ShareLock> lock,
                                    std::uint64_t generation) {
  for (;;) {
    co_await pause_for(app->timings.folder_check);
    // Checking first lets the loop end at its next wake after a stop, without touching the disk.
    if (!co_await same_generation(*lock, generation)) co_return;
    if (co_await is_reachable_dir(path)) continue;
    log_line("share", "shared folder vanished: " + path);
    auto guard = co_await lock->mutex.lock();
    // The stat ran without the lock, so the share may have been replaced in the meantime; only the
    // share this task belongs to is stopped.
    if (lock->state.generation != generation) co_return;
    auto outcome = co_await stop_sharing(*app, lock->state);
    // The lock is released before the tooltip wait, so other commands are not held up by the
    // desktop.
    guard.unlock();
    co_await set_tray_tooltip(*app, std::string(kIdleTooltip));
    emit_share_stats(*app, kFolderGoneEvent, outcome);
    co_return;
  }
}

awaitable<void> forward_upload_notices(AppHandle app, UnboundedReceiver<server::UploadNotice> notices,
                                       std::shared_ptr<ShareLock> lock, std::uint64_t generation) {
  // count is the number of this notice within the share, starting at 1 for the first upload.
  for (std::uint64_t count = 1;; ++count) {
    auto notice = co_await notices.recv();
    // An empty result means the sending side is gone, so forwarding ends.
    if (!notice) co_return;
    {
      auto guard = co_await lock->mutex.lock();
      if (lock->state.generation != generation) co_return;
      lock->state.upload_count = count;
    }
    co_await set_tray_tooltip(*app, upload_tooltip(count));
    emit_event(*app, kUploadEvent, upload_event_json(*notice, count));
  }
}

}  // namespace vt::share
