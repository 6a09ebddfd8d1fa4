#include "server/thumb/thumb_route.hpp"

#include "core/blocking.hpp"
#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/files/file_reply.hpp"
#include "server/thumb/image_decode.hpp"
#include "server/thumb/image_resize.hpp"
#include "server/thumb/jpeg_encode.hpp"
#include "server/connection/query.hpp"
#include "server/files/visitor_open.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <chrono>
#include <limits>
#include <new>
#include <system_error>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

Reply refusal(std::string_view lang) {
  return visitor_failure(FailureKind::not_found, lang, "thumbUnavailable");
}

// A picture refused is unavailable; one that could not even be opened is asked for again later.
Reply refusal(FailureKind why, std::string_view lang) {
  return why == FailureKind::not_found ? refusal(lang) : failure_reply(why);
}

// A picture a visitor named, opened by one lookup beneath the shared folder, so the file checked
// is the file read whatever is swapped in by name meanwhile: inside the share, a regular file (a
// FIFO named like a picture would block a pool thread) with a picture extension. Blocking.
struct OpenedPicture {
  platform::File file;
  platform::FileInfo info;
  ImageFormat format;
};

// The picture, or why there is none: `not_found` when it is refused, `out_of_resources` when
// nothing could be opened to tell.
using PictureOrFailure = std::variant<OpenedPicture, FailureKind>;

PictureOrFailure open_picture(fs::path const& root, std::string const& trimmed) {
  OpenedPath opened = open_checked(root, trimmed);
  if (opened.verdict == OpenVerdict::out_of_resources) return FailureKind::out_of_resources;
  if (opened.verdict != OpenVerdict::opened || !opened.file || opened.info.kind != platform::FileKind::regular)
    return FailureKind::not_found;
  std::optional<std::string> const ext = lower_extension(opened.path);
  std::optional<ImageFormat> const format = ext ? image_format_for_extension(*ext) : std::nullopt;
  if (!format) return FailureKind::not_found;
  return OpenedPicture{std::move(*opened.file), opened.info, *format};
}

// The cache key of the picture, or why there is none. Blocking: runs on the blocking pool.
std::variant<std::string, FailureKind> picture_key(fs::path const& root, std::string const& trimmed,
                                                   std::uint32_t box) {
  PictureOrFailure const picture = open_picture(root, trimmed);
  if (auto const* failure = std::get_if<FailureKind>(&picture)) return *failure;
  return thumb_cache_key(trimmed, box, modified_seconds(std::get<OpenedPicture>(picture).info));
}

Reply jpeg_headers(std::size_t length) {
  Reply r;
  r.status = 200;
  r.add_header("content-type", "image/jpeg");
  r.add_header("content-length", std::to_string(length));
  r.add_header("cache-control", "public, max-age=300");
  r.add_header("x-content-type-options", "nosniff");
  r.add_header("x-robots-tag", "noindex, nofollow");
  return r;
}

std::uint32_t picture_width(Picture const& p) {
  return std::visit([](auto const& px) { return px.width; }, p);
}
std::uint32_t picture_height(Picture const& p) {
  return std::visit([](auto const& px) { return px.height; }, p);
}

bool cancelled(DecodeClaim const* claim) { return claim && claim->cancel().load(); }

std::optional<std::string> thumbnail_of(platform::File const& file, ImageFormat format, std::uint32_t box,
                                        DecodeClaim* claim) {
  if (file.info().kind != platform::FileKind::regular) return std::nullopt;
  Result<Picture> decoded = decode_image(file, format, kDecodeMemoryLimit, claim);
  if (!decoded || cancelled(claim)) return std::nullopt;
  FitSize const size = fit_into_box(picture_width(*decoded), picture_height(*decoded), box);
  Picture const small = resample_area(*decoded, size);
  decoded = Picture{};  // the full picture is no longer needed while encoding
  if (cancelled(claim)) return std::nullopt;
  Result<std::string> jpeg = encode_thumbnail_jpeg(small);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

// One try at a thumbnail: the picture, or how much memory to wait for before the next try.
struct ThumbAttempt {
  std::optional<std::string> jpeg;
  std::uint64_t wanted = 0;
  FailureKind failure = FailureKind::not_found;  // why there is no picture when none is wanted
};

// A job whose visitor left before a worker came is not started at all. The picture is looked up
// again here rather than held open since the request's lookup: a queued request keeps no
// descriptor however long it waits.
ThumbAttempt run_thumb_job(ThumbJob const& job, ByteBudget::Grant grant) {
  if (job.cancel->load()) return {};
  PictureOrFailure const opened = open_picture(job.root, job.path);
  if (auto const* failure = std::get_if<FailureKind>(&opened)) return {std::nullopt, 0, *failure};
  OpenedPicture const& picture = std::get<OpenedPicture>(opened);
  DecodeClaim claim(*job.memory, *job.cancel, std::move(grant));
  std::optional<std::string> jpeg = make_thumbnail(picture.file, picture.format, job.box, &claim);
  FailureKind const failure = claim.out_of_memory() ? FailureKind::out_of_resources : FailureKind::not_found;
  return {std::move(jpeg), claim.wanted(), failure};
}

}  // namespace

std::optional<std::string> lower_extension(fs::path const& file) {
  std::string const name = file.filename().native();
  std::size_t const dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return ascii_lower(lossy_utf8(std::string_view(name).substr(dot + 1)));
}

std::uint32_t thumb_box_size(std::optional<std::string> const& w) {
  std::optional<std::uint64_t> const n = w ? parse_u64_text(*w) : std::nullopt;
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return kThumbBoxDefault;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, kThumbBoxMin, kThumbBoxMax));
}

std::string_view trim_slashes(std::string_view path) {
  std::size_t const first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  return path.substr(first, path.find_last_not_of('/') - first + 1);
}

std::string thumb_cache_key(std::string_view trimmed_path, std::uint32_t box, std::int64_t modified) {
  std::string key(trimmed_path);
  key += '|';
  key += std::to_string(box);
  key += '|';
  key += std::to_string(modified);
  return key;
}

std::int64_t modified_seconds(platform::FileInfo const& info) {
  auto const since_epoch = info.modified.time_since_epoch();
  std::int64_t const seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

std::optional<std::string> make_thumbnail(platform::File const& file, ImageFormat format, std::uint32_t box,
                                          DecodeClaim* claim) {
  try {
    return thumbnail_of(file, format, box, claim);
  } catch (std::bad_alloc const&) {
    if (claim) claim->note_out_of_memory();
    return std::nullopt;
  }
}

awaitable<ThumbOutcome> spawn_thumbnail(ThumbJob const& job) {
  // A picture changed on disk between tries may ask for more than was waited for: a few rounds
  // cover that, and a file that keeps growing is refused like a damaged one.
  constexpr int kRounds = 3;
  ByteBudget::Grant grant;
  for (int round = 0; round < kRounds; ++round) {
    auto work = [job, grant = std::move(grant)]() mutable { return run_thumb_job(job, std::move(grant)); };
    ThumbAttempt attempt;
    std::exception_ptr failed;
    try {
      attempt = co_await run_detachable(thumbnail_pool(), std::move(work));
    } catch (...) {
      failed = std::current_exception();
    }
    // A task that failed in any way is a refusal like any other, unless the system ran short.
    if (failed) co_return ThumbOutcome{failure_of(failed, FailureKind::not_found)};
    if (attempt.jpeg) co_return ThumbOutcome{std::move(*attempt.jpeg)};
    if (attempt.wanted == 0 || job.cancel->load()) co_return ThumbOutcome{attempt.failure};
    // A picture larger than all the memory never fits: refused like a damaged one.
    if (attempt.wanted > job.memory->capacity()) co_return ThumbOutcome{FailureKind::not_found};
    // The wait holds no worker: decodes that fit go ahead meanwhile.
    grant = co_await job.memory->acquire(attempt.wanted);
    if (!grant) co_return ThumbOutcome{FailureKind::not_found};
  }
  co_return ThumbOutcome{FailureKind::not_found};
}

Reply thumbnail_response(std::string bytes, http::verb method) {
  Reply r = jpeg_headers(bytes.size());
  if (method != http::verb::head) r.body = std::move(bytes);
  return r;
}

std::optional<Reply> cached_thumbnail_reply(ThumbCache const& cache, std::string const& key, http::verb method) {
  ThumbCache::Bytes const bytes = cache.find(key);
  if (!bytes) return std::nullopt;
  if (method == http::verb::head) return jpeg_headers(bytes->size());
  return thumbnail_response(*bytes, method);
}

awaitable<Reply> handle_thumb_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                      std::string_view raw_query, std::string_view lang) {
  if (state->website) co_return refusal(lang);
  std::optional<std::string> const path = query_param(raw_query, "path");
  if (!path || path->empty()) co_return refusal(lang);
  std::string const trimmed(trim_slashes(*path));
  std::uint32_t const box = thumb_box_size(query_param(raw_query, "w"));

  auto locate = [root = state->root, trimmed, box] { return picture_key(root, trimmed, box); };
  std::variant<std::string, FailureKind> located = co_await run_blocking(std::move(locate));
  if (auto const* failure = std::get_if<FailureKind>(&located)) co_return refusal(*failure, lang);
  std::string& key = std::get<std::string>(located);
  if (std::optional<Reply> hit = cached_thumbnail_reply(state->thumb_cache, key, request.method)) co_return std::move(*hit);

  ThumbJob const job{state->root, trimmed, box, state->job_cancels.make(), state->thumb_memory};
  CancelOnExit const cancel_on_exit{job.cancel};
  using namespace asio::experimental::awaitable_operators;
  auto made = co_await (spawn_thumbnail(job) || client_gone(request));
  if (made.index() != 0) co_return refusal(lang);  // the visitor left: the job stops where it can
  ThumbOutcome outcome = std::get<0>(std::move(made));
  if (auto const* failure = std::get_if<FailureKind>(&outcome.made)) co_return refusal(*failure, lang);
  std::string& bytes = std::get<std::string>(outcome.made);
  // A thumbnail finished after the server began to stop is not sent: a stop ends every one in
  // progress, and the job looks at its flag only between steps.
  if (job.cancel->load()) co_return refusal(lang);
  // A request given up while its thumbnail was being made leaves the cache alone.
  asio::cancellation_state const cancel = co_await asio::this_coro::cancellation_state;
  if (cancel.cancelled() != asio::cancellation_type::none) co_return refusal(lang);
  state->thumb_cache.store(std::move(key), std::make_shared<std::string const>(bytes));
  co_return thumbnail_response(std::move(bytes), request.method);
}

}  // namespace vt::server
