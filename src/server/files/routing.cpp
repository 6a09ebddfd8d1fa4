#include "server/files/routing.hpp"

#include "core/blocking.hpp"
#include "platform/reserve_lookup.hpp"
#include "server/connection/client_identity.hpp"
#include "server/failure_status.hpp"
#include "server/files/file_reply.hpp"
#include "server/files/listing_page.hpp"
#include "server/files/path_resolve.hpp"
#include "server/connection/query.hpp"
#include "server/files/reserved_routes.hpp"
#include "server/files/visitor_open.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"

#include <cerrno>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

std::optional<std::string_view> language_from_header(http::fields const& headers) {
  auto value = first_header(headers, "accept-language");
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  // Header order decides; quality values play no part.
  std::optional<std::string_view> code;
  for_each_piece(*value, ',', [&code](std::string_view item) {
    code = i18n::normalize_visitor_lang(trim_white_space(item.substr(0, item.find(';'))));
    return !code;
  });
  return code;
}

Reply not_found(ServerState const& state, std::string_view lang) {
  return state.website ? visitor_failure(FailureKind::not_found, lang, "pageMissing")
                       : failure_reply(FailureKind::not_found);
}

// The replies a lookup gives by itself: the path refused, nothing there, or no way to tell now.
std::optional<Reply> lookup_refusal(ServerState const& state, OpenVerdict verdict, std::string_view lang) {
  if (verdict == OpenVerdict::refused) return failure_reply(FailureKind::forbidden);
  if (verdict == OpenVerdict::missing) return not_found(state, lang);
  if (verdict == OpenVerdict::out_of_resources) return failure_reply(FailureKind::out_of_resources);
  return std::nullopt;
}

// A file served counts as a view of a website, or else as a download unless only its headers
// were asked for.
void count_file(ServerState& state, http::verb method) {
  if (state.website)
    state.stats->views.fetch_add(1);
  else if (method != http::verb::head)
    state.stats->downloads.fetch_add(1);
}

ServeMode serve_mode(ServerState const& state) { return state.website ? ServeMode::website : ServeMode::folder; }

// A file found at the visitor's path, counted first.
Reply serve_found_file(ServerState& state, OpenedPath& found, http::fields const& headers, http::verb method,
                       Prefetch prefetch) {
  count_file(state, method);
  return serve_open_file(std::move(found.file), found.info, found.path.filename().native(), headers, method,
                         serve_mode(state), prefetch);
}

// A website folder shows its index.html, looked up like any visitor path, so an index.html that
// is a link leading out of the shared folder is refused like every other such link.
Reply serve_website_index(ServerState& state, std::string_view rel, std::string_view lang, http::fields const& headers,
                          http::verb method) {
  OpenedPath index = open_checked(state.root, std::string(rel) + "/index.html");
  if (index.verdict == OpenVerdict::out_of_resources) return failure_reply(FailureKind::out_of_resources);
  if (index.verdict != OpenVerdict::opened || index.info.kind != platform::FileKind::regular)
    return visitor_failure(FailureKind::not_found, lang, "pageMissing");
  return serve_found_file(state, index, headers, method, Prefetch::blocking);
}

// Steps after the gate and the reserved routes: resolve the path and answer the listing, the
// page or the file. Blocking (lookups, folder reads): runs on the blocking pool.
Reply serve_path(ServerState& state, VisitorPath const& visitor_path, std::string_view rel, std::string_view raw_query,
                 std::string_view lang, http::fields const& headers, http::verb method) {
  OpenedPath opened = open_checked(state.root, visitor_path);
  if (auto refusal = lookup_refusal(state, opened.verdict, lang)) return std::move(*refusal);
  if (opened.verdict != OpenVerdict::opened) return not_found(state, lang);
  if (opened.info.kind != platform::FileKind::directory)
    return serve_found_file(state, opened, headers, method, Prefetch::blocking);
  if (state.website) return serve_website_index(state, rel, lang, headers, method);
  state.stats->views.fetch_add(1);
  // The folder the lookup opened is the one listed: read by name, it could have become a link.
  if (!opened.file) return visitor_failure(FailureKind::not_found, lang, "folderUnavailable");
  return render_listing_page(state, *opened.file, rel, raw_query, lang);
}

// Nothing there, or a link met where the check saw none.
bool is_gone(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// With descriptors out, a HEAD for a plain file is still answered here: it reads no content, so
// the checked path is examined on the one slot kept in reserve, following no link on any step.
// The price, a lookup on this thread, is paid only in that state. Anything else goes to the pool.
std::optional<Reply> serve_head_without_descriptors(ServerState& state, VisitorPath const& rel, std::string_view lang,
                                                    http::fields const& headers, http::verb method) {
  if (method != http::verb::head) return std::nullopt;
  auto resolved = resolve_visitor_path(state.root, rel);
  if (!resolved) return failure_reply(FailureKind::forbidden);
  auto info = platform::info_without_links_from_reserve(*resolved, platform::Lookup::cached_only);
  if (!info && is_gone(info.error().value())) return not_found(state, lang);
  if (!info || info->kind != platform::FileKind::regular) return std::nullopt;
  count_file(state, method);
  return serve_open_file(std::nullopt, *info, resolved->filename().native(), headers, method, serve_mode(state),
                         Prefetch::cached_only);
}

// The key of a file in the small-file cache: the root and the clean path, as open_cached opens it.
std::string kept_file_key(ServerState const& state, std::string_view clean) {
  std::string key = state.root.native();
  if (!key.ends_with('/')) key += '/';
  key += clean;
  return key;
}

Reply serve_kept_file(ServerState& state, SmallFileCache::Entry const& kept, std::string_view key,
                      http::fields const& headers, http::verb method) {
  count_file(state, method);
  platform::FileInfo info{platform::FileKind::regular, kept.version.size, kept.version.last_modified()};
  return serve_file_content(kept.bytes, info, key.substr(key.rfind('/') + 1), headers, method, serve_mode(state));
}

// Keeps a small file just read whole, for the next requests.
void offer_to_cache(ServerState& state, std::string const& key, Reply const& reply,
                    std::chrono::system_clock::time_point read_after) {
  if (reply.status != 200 || !reply.stream) return;
  BodyStream const& body = *reply.stream;
  if (body.offset == 0 && body.prefetched.size() == body.length)
    state.small_files.offer(key, body.file, body.prefetched, read_after);
}

// A plain file answered on the I/O thread when every file call can answer from the kernel's
// caches; none sends the request to the blocking pool.
std::optional<Reply> serve_path_cached(ServerState& state, VisitorPath const& rel, std::string_view lang,
                                       http::fields const& headers, http::verb method) {
  auto const read_after = std::chrono::system_clock::now();
  std::string const key = !rel.refused() && !rel.clean().empty() ? kept_file_key(state, rel.clean()) : std::string();
  if (!key.empty())
    if (auto kept = state.small_files.find(key)) return serve_kept_file(state, *kept, key, headers, method);
  OpenedPath opened = open_cached(state.root, rel);
  if (opened.verdict == OpenVerdict::out_of_resources)
    return serve_head_without_descriptors(state, rel, lang, headers, method);
  if (auto refusal = lookup_refusal(state, opened.verdict, lang)) return refusal;
  if (opened.verdict != OpenVerdict::opened || opened.info.kind != platform::FileKind::regular) return std::nullopt;
  Reply reply = serve_found_file(state, opened, headers, method, Prefetch::cached_only);
  if (!key.empty()) offer_to_cache(state, key, reply, read_after);
  return reply;
}

std::string_view relative_part(std::string const& decoded_path) {
  std::string_view rel = decoded_path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return rel;
}

// The shared folder looked up by name before a request is served: none when it is there, else
// the refusal. A kernel short of memory says nothing about the folder: the visitor comes back.
std::optional<Reply> folder_refusal(fs::path const& root, std::string_view lang) {
  auto const info = platform::examine_path(root);
  if (info) return std::nullopt;
  if (is_out_of_resources(info.error())) return failure_reply(FailureKind::out_of_resources);
  return visitor_failure(FailureKind::not_found, lang, "folderUnavailable");
}

}  // namespace

std::string_view choose_visitor_language(std::string_view raw_query, http::fields const& headers) {
  if (auto lang = query_param(raw_query, "lang"))
    if (auto code = i18n::normalize_visitor_lang(*lang)) return *code;
  if (auto code = language_from_header(headers)) return *code;
  return "en";
}

awaitable<Reply> handle_visitor_request(std::shared_ptr<ServerState> state, VisitorRequest& request) {
  http::verb const method = request.method;
  if (method != http::verb::get && method != http::verb::post && method != http::verb::head)
    co_return failure_reply(FailureKind::method_not_allowed);

  TargetParts const target = split_target(request.target);
  std::string const path = percent_decode_lossy(target.path);
  std::string_view const raw_query = target.query;
  std::string_view const lang = choose_visitor_language(raw_query, request.headers);

  if (state->gate) {
    bool const valid = session_is_valid(*state->gate, request.headers);
    if (path == "/__auth" && method == http::verb::post) {
      std::string const client = visitor_client(request.client, request.headers);
      co_return co_await handle_auth_post(*state, client, lang, raw_query, request.body);
    }
    if (!valid) co_return render_gate_page(lang, false);
  }

  // The folder check comes before the reserved routes. An ordinary path is tried first on this
  // thread with lookups the kernel answers from its caches (opening the folder is the check
  // then); otherwise the check shares one trip to the blocking pool with the path's file work.
  auto const route = find_reserved_route(path);
  if (route) {
    if (!state->website) {
      auto check_folder = [root = state->root, lang] { return folder_refusal(root, lang); };
      if (auto refusal = co_await run_blocking(std::move(check_folder))) co_return std::move(*refusal);
    }
    co_return co_await (*route)(state, request, raw_query, lang);
  }
  std::string_view const rel = relative_part(path);
  VisitorPath const visitor_path(rel);
  if (auto reply = serve_path_cached(*state, visitor_path, lang, request.headers, method)) co_return std::move(*reply);
  auto serve = [state, &visitor_path, rel, raw_query, lang, &request, method] {
    if (!state->website)
      if (auto refusal = folder_refusal(state->root, lang)) return std::move(*refusal);
    return serve_path(*state, visitor_path, rel, raw_query, lang, request.headers, method);
  };
  co_return co_await run_blocking(std::move(serve));
}

}  // namespace vt::server
