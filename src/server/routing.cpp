/*
 * Dispatches one visitor request: it checks the method, decodes the target, picks the reply
 * language and applies the access gate when one is set. It then hands the request to a reserved
 * route, or to path resolution on the blocking pool that answers with a listing, a page or a file.
 * Website mode serves a folder's index.html and skips both the listing and the folder-availability
 * check.
 */
#include "server/routing.hpp"

#include "core/blocking.hpp"
#include "server/failure_status.hpp"
#include "server/file_reply.hpp"
#include "server/listing_page.hpp"
#include "server/path_resolve.hpp"
#include "server/query.hpp"
#include "server/reserved_routes.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include "core/text_pieces.hpp"
#include "core/unicode.hpp"

namespace vt::server {

namespace fs = std::filesystem;

namespace {

// Takes the first Accept-Language item, in header order, whose tag (text before any ';')
// normalizes to a supported code. A header holding control bytes counts as absent.
std::optional<std::string_view> language_from_header(http::fields const& headers) {
  auto value = first_header(headers, "accept-language");
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  // Header order decides; quality values play no part.
  std::optional<std::string_view> code;
  for_each_piece(*value, ',', [&code](std::string_view item) {
    code = i18n::normalize_visitor_lang(trim_white_space(item.substr(0, item.find(';'))));
    // Returning false stops the scan at the first accepted item.
    return !code;
  });
  return code;
}

// Steps after the gate and the reserved routes: resolve the path and answer the listing, the
// page or the file. Blocking (metadata, folder reads, open): runs on the blocking pool.
Reply serve_path(ServerState& state, std::string const& decoded_path, std::string_view raw_query,
                 std::string_view lang, http::fields const& headers, http::verb method) {
  // Leading slashes are dropped so the path is relative to the root; "//a/b" becomes "a/b".
  std::string_view rel = decoded_path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);

  auto resolved = resolve_visitor_path(state.root, rel);
  // A path the resolver refuses answers 403, not 404.
  if (!resolved) return failure_reply(FailureKind::forbidden);

  platform::FileInfo const info = platform::file_info(*resolved);
  if (info.kind == platform::FileKind::missing)
    return state.website ? visitor_failure(FailureKind::not_found, lang, "pageMissing")
                         : failure_reply(FailureKind::not_found);

  if (state.website) {
    // A folder is served through its index.html; a folder without one, or any non-regular file, is
    // a missing page.
    fs::path const candidate = info.kind == platform::FileKind::directory ? *resolved / "index.html" : *resolved;
    if (platform::file_info(candidate).kind != platform::FileKind::regular)
      return visitor_failure(FailureKind::not_found, lang, "pageMissing");
    state.stats->views.fetch_add(1);
    return serve_file(candidate, headers, method, ServeMode::website);
  }
  if (info.kind == platform::FileKind::directory) {
    state.stats->views.fetch_add(1);
    return render_listing_page(state, *resolved, rel, raw_query, lang);
  }
  // HEAD sends no content, so it is not counted as a download.
  if (method != http::verb::head) state.stats->downloads.fetch_add(1);
  return serve_file(*resolved, headers, method);
}

// Only existence counts: a root removed since start makes every non-website request answer
// folderUnavailable.
bool folder_is_readable(fs::path const& root) {
  return platform::file_info(root).kind != platform::FileKind::missing;
}

Reply folder_unavailable(std::string_view lang) {
  return visitor_failure(FailureKind::not_found, lang, "folderUnavailable");
}

}  // namespace

// Precedence: a supported lang parameter, then the header, then English; an unsupported lang value
// falls through to the header.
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
    // POST /__auth is handled even without a valid session; every other path needs one or gets the
    // gate page.
    if (path == "/__auth" && method == http::verb::post) {
      std::string const client = request.client.to_string();
      co_return co_await handle_auth_post(*state, client, lang, raw_query, request.body);
    }
    if (!valid) co_return render_gate_page(lang, false);
  }

  // The folder check comes before the reserved routes; for ordinary paths it shares one trip to
  // the blocking pool with the path's own file work.
  // Closures handed to run_blocking are named locals: g++ 12 mis-copies closure temporaries that
  // live inside a co_await expression.
  auto const route = find_reserved_route(path);
  if (route) {
    auto check_folder = [root = state->root] { return folder_is_readable(root); };
    // Website mode skips this check, so reserved routes still run when the root is gone.
    if (!state->website && !co_await run_blocking(std::move(check_folder))) co_return folder_unavailable(lang);
    co_return co_await (*route)(state, request, raw_query, lang);
  }
  // Path and request are captured by reference: both outlive the blocking call, since this
  // coroutine stays suspended until it returns.
  auto serve = [state, &path, raw_query, lang, &request, method] {
    if (!state->website && !folder_is_readable(state->root)) return folder_unavailable(lang);
    return serve_path(*state, path, raw_query, lang, request.headers, method);
  };
  co_return co_await run_blocking(std::move(serve));
}

}  // namespace vt::server
