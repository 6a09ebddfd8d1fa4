#include "server/zip/zip_route.hpp"

#include "core/blocking.hpp"
#include "core/os_error.hpp"
#include "core/permit_pool.hpp"
#include "platform/log_file.hpp"
#include "platform/zip_fs.hpp"
#include "server/failure_status.hpp"
#include "server/files/file_reply.hpp"
#include "server/files/page_template.hpp"
#include "server/connection/query.hpp"
#include "server/files/visitor_open.hpp"
#include "server/zip/zip_build.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <cstdio>
#include <variant>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

using Permit = PermitPool::Permit;

std::error_code const kNoLookupBeneath = std::make_error_code(std::errc::function_not_supported);

// How long a request waits for the permit a holder gives up for it: the holder's connection is
// shut down at once, and the permit comes back as soon as its download's folder is removed.
constexpr std::chrono::seconds kGivenUpWait{10};

// A free permit, or the one that a holder whose client reads below the pacing rate gives up for
// this request; none while every holder's client takes its archive at a normal pace, or once this
// request's client has left.
awaitable<std::optional<Permit>> take_permit(PermitPool& pool, VisitorRequest const& request) {
  if (auto permit = pool.try_acquire()) co_return permit;
  using namespace asio::experimental::awaitable_operators;
  auto given = co_await (pool.acquire_given_way(kGivenUpWait) || client_gone(request));
  if (given.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(given));
}

// The `path` member without the slashes around it.
std::string requested_folder(std::string_view raw_query) {
  std::string rel = query_param(raw_query, "path").value_or(std::string());
  std::size_t const first = rel.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return rel.substr(first, rel.find_last_not_of('/') - first + 1);
}

// The folder to pack: its path (its name names the archive) and a descriptor of it, or why it
// cannot be read.
struct ZipFolder {
  fs::path path;
  platform::FsResult<platform::UniqueFd> fd;
};

// A refusal or a served file, or the folder to pack.
using ZipTarget = std::variant<Reply, ZipFolder>;

platform::FsResult<platform::UniqueFd> folder_descriptor(OpenedPath const& opened) {
  if (!opened.file) return std::make_error_code(std::errc::permission_denied);
  if (opened.info.kind != platform::FileKind::directory) return std::make_error_code(std::errc::not_a_directory);
  return platform::open_folder_without_links(opened.file->native(), "");
}

// Blocking (lookups, metadata, open): runs on the blocking pool. The path is opened beneath the
// shared folder, and everything after works from what was opened, so a link swapped in meanwhile
// never leads outside it.
ZipTarget locate_target(fs::path const& root, std::string const& rel, http::fields const& headers, http::verb method,
                        std::string_view lang) {
  OpenedPath opened = open_checked(root, rel);
  if (opened.verdict == OpenVerdict::refused) return visitor_failure(FailureKind::forbidden, lang, "pathForbidden");
  if (opened.verdict == OpenVerdict::out_of_resources) return failure_reply(FailureKind::out_of_resources);
  if (opened.verdict == OpenVerdict::missing || opened.info.kind == platform::FileKind::missing)
    return visitor_failure(FailureKind::not_found, lang, "folderGone");
  // Whatever the lookup could not open is refused rather than read by name.
  if (opened.verdict != OpenVerdict::opened) return ZipFolder{std::move(opened.path), kNoLookupBeneath};
  if (opened.info.kind == platform::FileKind::regular)
    return serve_open_file(std::move(opened.file), opened.info, opened.path.filename().native(), headers, method,
                           ServeMode::folder, Prefetch::blocking);
  auto fd = folder_descriptor(opened);
  if (!fd && is_out_of_resources(fd.error())) return failure_reply(FailureKind::out_of_resources);
  return ZipFolder{std::move(opened.path), std::move(fd)};
}

Reply zip_reply(std::string const& base_name, std::uint64_t size) {
  Reply reply;
  reply.add_header("content-type", "application/zip");
  if (auto disposition = content_disposition(base_name + ".zip"))
    reply.add_header("content-disposition", std::move(*disposition));
  reply.add_header("content-length", std::to_string(size));
  reply.add_header("x-content-type-options", "nosniff");
  reply.add_header("cache-control", "no-store");
  return reply;
}

// What a download keeps until it ends: the folder goes first, then the permit comes back.
struct DownloadHold {
  Permit permit;
  platform::TempDirGuard temp_dir;
};

// The session drops a finished or abandoned body on its I/O thread; the folder is removed on
// the blocking pool instead.
std::shared_ptr<void> download_owner(platform::TempDirGuard temp_dir, Permit permit) {
  auto* hold = new DownloadHold{std::move(permit), std::move(temp_dir)};
  return std::shared_ptr<void>(hold, [](DownloadHold* h) {
    auto release = [owned = std::unique_ptr<DownloadHold>(h)]() mutable { owned.reset(); };
    try {
      blocking_pool().post(std::move(release));
    } catch (...) {
      // Not posted: the hold went with the handler, and the folder with it.
    }
  });
}

// Parameters are references, so nothing is made inside the co_await (see run_blocking).
awaitable<void> release_now(platform::TempDirGuard& temp_dir, Permit& permit) {
  auto release = [dir = std::move(temp_dir), p = std::move(permit)]() mutable {
    dir.release();
    p.release();
  };
  co_await run_blocking(std::move(release));
}

awaitable<void> log_failure(std::string const& text) {
  auto write = [line = "zip failed: " + text] { log_line("error", line); };
  co_await run_blocking(std::move(write));
}

// The build on the blocking pool; a panic in it comes back as none, a system short of memory,
// descriptors or threads as a failure for want of them. The caller may give up the wait: the
// build then stops at its next look at `stop` and removes its folder on the pool.
awaitable<std::optional<ZipOutcome>> spawn_zip_build(ZipFolder& folder, CancelFlag const& stop) {
  // The folder is moved in, not copied: with a copy of it here, g++ 12 pairs Asio's inlined
  // coroutine-frame allocation with the frame's own delete and warns of a mismatch that is not
  // there (a false positive, g++ bug 109224).
  auto build = [fd = std::move(folder.fd), name = random_zip_dir_name(), stop]() -> std::optional<ZipOutcome> {
    if (!fd) return ZipError(fd.error());
    std::error_code ec;
    fs::path temp_base = fs::temp_directory_path(ec);
    // Never the working folder instead, where nothing would clear a folder a crash left.
    if (ec) return ZipError(ec);
    ZipBuildOptions const options{std::move(temp_base), name, ZipLimits{}, default_deflate_threads()};
    return build_folder_zip(*fd, options, *stop);
  };
  std::exception_ptr failed;
  try {
    co_return co_await run_detachable(blocking_pool(), std::move(build));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failure_of(failed, FailureKind::internal) != FailureKind::out_of_resources) co_return std::nullopt;
  ZipError short_of(fail("the system ran short of memory, descriptors or threads"));
  short_of.out_of_resources = true;
  co_return short_of;
}

// Sends the finished archive: headers only for HEAD, else the body stream that owns the
// folder and the permit until the download ends.
awaitable<Reply> send_archive(ZipBuild& built, Permit& permit, std::string const& base_name, http::verb method,
                              std::string_view lang) {
  Reply reply = zip_reply(base_name, built.size);
  if (method == http::verb::head) {
    co_await release_now(built.temp_dir, permit);
    co_return reply;
  }
  auto open = [path = built.zip_path] { return platform::File::open_read(path); };
  auto file = co_await run_blocking(std::move(open));
  if (!file) {
    co_await release_now(built.temp_dir, permit);
    if (is_out_of_resources(file.error())) co_return failure_reply(FailureKind::out_of_resources);
    co_return visitor_failure(FailureKind::internal, lang, "packageFailed");
  }
  BodyStream body;
  body.file = std::move(*file);
  body.length = built.size;
  body.owner = download_owner(std::move(built.temp_dir), std::move(permit));
  reply.stream = std::move(body);
  co_return reply;
}

// U+0080..U+009F, the C1 controls, in UTF-8.
bool is_c1_control_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// The name for the inside of a quoted string: `"` and `\` become quoted pairs (RFC 9110). None
// when it holds a control character, which no escape makes safe in a header.
std::optional<std::string> quoted_pair_escaped(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto const c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || is_c1_control_at(name, i)) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += name[i];
  }
  return out;
}

// The reply to a finished build: its refusal, or the archive.
awaitable<Reply> answer_build(ServerState& state, ZipOutcome& outcome, Permit& permit, std::string const& base_name,
                              http::verb method, std::string_view lang) {
  if (auto* too_large = std::get_if<ZipTooLarge>(&outcome))
    co_return failure_reply(FailureKind::too_large,
                            package_too_large_text(lang, too_large->files, too_large->total_bytes));
  if (auto* failed = std::get_if<ZipFailed>(&outcome)) {
    // Nothing has been sent yet: the visitor may come back once descriptors or memory are free.
    if (failed->out_of_resources) co_return failure_reply(FailureKind::out_of_resources);
    co_await log_failure(failed->text);
    co_return visitor_failure(FailureKind::internal, lang, "packageFailed");
  }
  state.stats->zips.fetch_add(1);
  co_return co_await send_archive(std::get<ZipBuild>(outcome), permit, base_name, method, lang);
}

}  // namespace

std::string archive_base_name(std::optional<std::string> name) {
  return name ? std::move(*name) : std::string("download");
}

std::optional<std::string> content_disposition(std::string_view file_name) {
  auto quoted = quoted_pair_escaped(file_name);
  if (!quoted) return std::nullopt;
  std::string value = "attachment; filename=\"" + *quoted + "\"; filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : file_name) {
    auto const c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      value += ch;
      continue;
    }
    value += '%';
    value += kHex[c >> 4];
    value += kHex[c & 0x0f];
  }
  return value;
}

std::string package_too_large_text(std::string_view lang, std::uint64_t files, std::uint64_t total_bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(total_bytes) / 1073741824.0);
  std::string const count = std::to_string(files);
  return filled(i18n::visitor_text(lang, "packageTooLarge"), {{"{files}", count}, {"{size}", size}});
}

awaitable<Reply> handle_zip_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                    std::string_view raw_query, std::string_view lang) {
  if (!state->allow_zip) co_return json_error(FailureKind::forbidden, "zip_disabled");
  std::string const rel = requested_folder(raw_query);
  auto locate = [&root = state->root, &rel, &request, lang] {
    return locate_target(root, rel, request.headers, request.method, lang);
  };
  ZipTarget target = co_await run_blocking(std::move(locate));
  if (auto* reply = std::get_if<Reply>(&target)) co_return std::move(*reply);
  ZipFolder& folder = std::get<ZipFolder>(target);
  std::string const base_name = archive_base_name(lossy_name(folder.path.filename()));

  auto permit = co_await take_permit(*state->zip_permits, request);
  if (!permit) {
    Reply busy = visitor_failure(FailureKind::busy, lang, "zipBusy");
    busy.add_header("retry-after", "15");
    co_return busy;
  }
  // While the archive is built the request waits for nobody: only a download whose reader fell
  // below the pacing rate gives way.
  if (request.give_way) permit->give_way_by(request.give_way->hook());
  // The build stops when this request ends (the visitor left) or the server shuts down.
  CancelOnExit const stop_on_exit{state->job_cancels.make()};
  using namespace asio::experimental::awaitable_operators;
  auto built = co_await (spawn_zip_build(folder, stop_on_exit.flag) || client_gone(request));
  if (built.index() != 0) co_return visitor_failure(FailureKind::internal, lang, "packageFailed");  // nobody reads it
  std::optional<ZipOutcome> outcome = std::get<0>(std::move(built));
  if (!outcome) co_return visitor_failure(FailureKind::internal, lang, "packageFailed");
  // The server began to stop while the archive was being made. The build looks at its flag only
  // between steps, so it may have finished all the same; a stop ends every build in progress
  // whatever it came to, and what the stop made fail is not worth a log line.
  if (stop_on_exit.flag->load()) {
    if (auto* finished = std::get_if<ZipBuild>(&*outcome)) co_await release_now(finished->temp_dir, *permit);
    co_return visitor_failure(FailureKind::internal, lang, "packageFailed");
  }
  co_return co_await answer_build(*state, *outcome, *permit, base_name, request.method, lang);
}

}  // namespace vt::server
