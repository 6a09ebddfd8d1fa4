/*
 * Starts a share while holding the share lock. It validates the folder and access code, ends any
 * share that was running, then starts the file server, finds the tunnel helper, opens a quick
 * tunnel, optionally publishes a stable link and renders the QR code. Once these steps succeed (a
 * failed link publication only adds a notice), the share is stored under a new generation and the
 * preferences are written. The expiry timer, keep-awake request, tooltip and three watcher tasks
 * then start with that generation. Failures come back as a ShareFailure in the answer variant.
 */
#include "share/start_sharing.hpp"

#include "core/blocking.hpp"
#include "platform/log_file.hpp"
#include "core/unicode.hpp"
#include "qr/qr_svg.hpp"
#include "share/keep_awake.hpp"
#include "share/prefs_file.hpp"
#include "share/share_desktop.hpp"
#include "share/share_watchers.hpp"
#include "share/stop_sharing.hpp"
#include "stable_link/stable_link_client.hpp"
#include "tunnel/helper_locate.hpp"

#include <algorithm>
#include <filesystem>
#include <variant>
#include <vector>

namespace vt::share {

namespace {

using tunnel::ShareFailure;

tunnel::ShareFailure unknown_failure(ShareError error) { return {"unknown", std::string(share_error_text(error))}; }

char const* flag(bool b) { return b ? "true" : "false"; }

ShareOptions effective_options(ShareOptions options) {
  // Website mode serves no uploads and no zips whatever the options say; the options as received
  // still go to the preferences.
  if (options.mode == ShareMode::website) {
    options.allow_uploads = false;
    options.allow_zip = false;
  }
  return options;
}

// A new start ends the running share's tunnel, server and expiry timer, and nothing else of it.
// Answers whether a share was running.
awaitable<bool> stop_previous_share(ShareApp const& app, ShareState& state) {
  // Computed before the handles are taken out, because the exchanges below leave both empty.
  bool const running = state.tunnel || state.server;
  if (auto tunnel = std::exchange(state.tunnel, std::nullopt))
    co_await tunnel::stop_tunnel(std::move(*tunnel), app.timings.tunnel_stop_settle);
  if (auto server = std::exchange(state.server, std::nullopt))
    co_await server::stop_server(std::move(*server), app.timings.server_stop_wait);
  // The abort event is set while the share lock is held, which ends the old expiry timer without
  // waiting for it.
  if (auto expiry = std::exchange(state.expiry_task, std::nullopt)) expiry->abort->set();
  co_return running;
}

// A start that ended the running share and then failed leaves nothing shared: the tray must not
// still show the old port, and nothing should keep the computer awake for it.
awaitable<void> show_nothing_shared(ShareApp const& app) {
  release_keep_awake();
  co_await set_tray_tooltip(app, std::string(kIdleTooltip));
}

// The missing helper is the owner's to fix, so the answer and the log name every place that was
// searched.
ShareFailure helper_missing(std::vector<std::filesystem::path> const& searched) {
  std::string message(kHelperSearchedPrefix);
  // For two searched places a and b, the message is the prefix followed by a, b.
  for (std::size_t i = 0; i < searched.size(); ++i) message += (i == 0 ? "" : ", ") + searched[i].string();
  log_line("error", "kind=helper " + std::string(kHelperMissingText) + message);
  return ShareFailure{"helper", std::move(message)};
}

struct StableOutcome {
  std::optional<stable_link::StableLinkClient> client;  // kept only after a successful publication
  std::optional<std::string> url;
  std::optional<std::string> notice;
};

awaitable<StableOutcome> publish_link(ShareApp const& app, std::string const& link) {
  auto dir = data_dir_or_working(app);
  auto make_client = [dir] { return stable_link::new_stable_link_client(dir); };
  auto client = co_await run_blocking(std::move(make_client));
  client.timeout = app.timings.link_timeout;
  auto published = co_await stable_link::publish_stable_link(client, link);
  StableOutcome out;
  // A failed publication is not a failed start: the share keeps the tunnel URL, and the error text
  // becomes the answer's notice.
  if (!published) {
    out.notice = stable_link::stable_link_error_text(published.error());
    co_return out;
  }
  log_line("stable", "permanent link published");
  out.url = std::move(*published);
  out.client = std::move(client);
  co_return out;
}

struct NewShare {
  std::string path;
  ShareOptions options;  // as received: what the preferences keep
  server::ServerHandle server;
  tunnel::TunnelHandle tunnel;
  std::optional<stable_link::StableLinkClient> stable_link;
};

// Stores the share; answers the new generation.
std::uint64_t store_share(ShareState& state, NewShare&& share) {
  state.tunnel = std::move(share.tunnel);
  state.stable_link = std::move(share.stable_link);
  // Read after the move, from the tunnel that the state now owns.
  state.helper_exited = state.tunnel->exited;
  // A new generation makes every watcher of the previous share end at its next check.
  ++state.generation;
  state.upload_count = 0;
  state.started_at = std::chrono::steady_clock::now();
  state.last_stats.reset();
  // shared_root copies path before last_root takes it by move, so the order of these two lines
  // matters.
  state.shared_root = share.path;
  state.server = std::move(share.server);
  state.prefs.options = std::move(share.options);
  state.prefs.last_root = std::move(share.path);
  return state.generation;
}

// A failed write leaves a share that runs and works: it is logged and the start goes on, rather
// than answering a failure for a share that keeps running unseen.
awaitable<void> remember_prefs(ShareApp const& app, Prefs prefs) {
  auto file = prefs_path(app.desktop->app_data_dir());
  auto write = [file, prefs] { return write_prefs(file, prefs); };
  auto written = co_await run_blocking(std::move(write));
  if (!written) tunnel::classify_error(written.error().text);
}

void spawn_watchers(AppHandle const& app, std::string const& path, UnboundedReceiver<server::UploadNotice> notices,
                    std::uint64_t generation) {
  auto lock = app->state->share_state;
  spawn_share_task(*app, "folder watch", watch_shared_folder(app, path, lock, generation));
  spawn_share_task(*app, "upload forwarder", forward_upload_notices(app, std::move(notices), lock, generation));
  spawn_share_task(*app, "tunnel supervisor", supervise_tunnel(app, lock, generation));
}

// Steps after the previous share has been ended: the new server, tunnel, link and QR code, then
// the share is stored and kept alive. Runs under the share lock.
awaitable<StartAnswer> launch_share(AppHandle app, ShareState& state, std::string const& path,
                                    ShareOptions const& options, bool is_protected) {
  ShareOptions const effective = effective_options(options);
  auto [notice_sender, notice_receiver] = make_unbounded_channel<server::UploadNotice>(co_await asio::this_coro::executor);
  server::ServerConfig config;
  config.folder = path;
  // The code reaches the server only when protection is on, so a code sent with requireAccessCode
  // false is checked but not enforced.
  if (is_protected) config.access_code = options.access_code;
  config.upload_notices = std::move(notice_sender);
  config.website = effective.mode == ShareMode::website;
  config.allow_zip = effective.allow_zip;
  config.allow_uploads = effective.allow_uploads;
  config.bind_all = effective.allow_lan_access;
  config.connection_executors = app->connections;
  log_line("share", "start folder=" + folder_label(path) + " lan=" + flag(effective.allow_lan_access) +
                        " zip=" + flag(effective.allow_zip) + " uploads=" + flag(effective.allow_uploads));

  auto server = co_await server::start_server(std::move(config));
  // No server was started, so there is nothing to clean up before answering.
  if (!server) co_return tunnel::classify_error(server.error().text);
  auto const port = server->port;

  auto const resources = app->desktop->resource_dir();
  auto search = [resources] { return tunnel::search_helper(resources); };
  auto const helper = co_await run_blocking(std::move(search));
  if (!helper.found) co_return helper_missing(helper.searched);

  auto tunnel = co_await tunnel::start_quick_tunnel(*helper.found, port, app->timings.tunnel);
  if (!tunnel) {
    // The server is stopped before answering, so a failed tunnel does not leave it running.
    co_await server::stop_server(std::move(*server), app->timings.server_stop_wait);
    co_return tunnel::classify_error(std::string(kTunnelFailedPrefix) + tunnel.error().text);
  }
  log_line("tunnel", "up port=" + std::to_string(port) + " registered=" + flag(tunnel->registered));

  StartShareResult result;
  // A slash is appended to the tunnel URL, and this URL with the slash is the one a stable link
  // publishes.
  result.url = tunnel->url + "/";
  result.port = port;
  result.is_protected = is_protected;
  result.tunnel_ready = tunnel->registered;
  StableOutcome stable;
  if (options.use_stable_link) stable = co_await publish_link(*app, result.url);
  // A published stable link replaces the tunnel URL in the answer and in the QR code.
  if (stable.url) result.url = *stable.url;
  result.stable = stable.url.has_value();
  result.notice = std::move(stable.notice);

  auto svg = qr::qr_svg(result.url);
  if (!svg) co_return tunnel::classify_error(svg.error().text);
  result.qr_svg = std::move(*svg);

  // The share is stored only after every step that can fail has passed, so a start that fails
  // earlier leaves no new share in the state.
  auto const generation = store_share(
      state, NewShare{path, options, std::move(*server), std::move(*tunnel), std::move(stable.client)});
  co_await remember_prefs(*app, state.prefs);

  result.expires_in_seconds = expiry_seconds(options.expiry);
  if (result.expires_in_seconds) state.expiry_task = spawn_expiry_timer(app, *result.expires_in_seconds);
  auto keep_awake = [wait = app->timings.keep_awake_wait] { start_keep_awake(start_detached_thread, wait); };
  co_await run_blocking(std::move(keep_awake));
  co_await set_tray_tooltip(*app, sharing_tooltip(port));
  // Watchers are spawned after the store, so the generation they carry matches the state's.
  spawn_watchers(app, path, std::move(notice_receiver), generation);
  if (effective.allow_lan_access) {
    auto const lookup = app->lan_lookup;
    auto look_up = [lookup] { return lookup(); };
    // The lookup blocks, so it runs on the blocking pool; the address it returns, found or not,
    // goes to lan_url together with the port.
    auto address = co_await run_blocking(std::move(look_up));
    result.lan_url = tunnel::lan_url(address, port);
  }
  co_return result;
}

}  // namespace

// Exactly six ASCII digits: 123456 passes, while 12345 and 12a456 fail.
bool is_valid_access_code(std::string_view code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Trailing slashes and /. endings are removed first: /home/a/docs/ becomes docs and /home/a/.
// becomes a, while / and .. give an empty label.
std::string folder_label(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  while (path.size() > 2 && path.ends_with("/.")) path.remove_suffix(2);
  auto const slash = path.rfind('/');
  auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == ".." || last == "." || last == "/") last = {};
  return lossy_utf8(last);
}

awaitable<StartAnswer> start_sharing(AppHandle app, std::string path, ShareOptions options) {
  // A path made only of white space counts as no folder, and this check runs before the lock is
  // taken.
  if (trim_white_space(path).empty())
    co_return tunnel::classify_error(std::string(share_error_text(ShareError::NoFolder)));
  auto lock = app->state->share_state;
  auto guard = co_await lock->mutex.lock();
  auto& state = lock->state;

  // An access code is checked whenever one is given, even when requireAccessCode is false.
  if (options.access_code && !is_valid_access_code(*options.access_code))
    co_return unknown_failure(ShareError::AccessCode);
  bool const is_protected = options.require_access_code && options.access_code.has_value();

  bool const replaced = co_await stop_previous_share(*app, state);
  auto answer = co_await launch_share(app, state, path, options, is_protected);
  // If no share was running, a failed start leaves the tray and the keep-awake state untouched.
  if (replaced && std::holds_alternative<ShareFailure>(answer)) co_await show_nothing_shared(*app);
  co_return answer;
}

}  // namespace vt::share
