#include "server/thumb_route.hpp"

#include "core/blocking.hpp"
#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/file_reply.hpp"
#include "server/image_decode.hpp"
#include "server/image_resize.hpp"
#include "server/jpeg_encode.hpp"
#include "server/query.hpp"
#include "server/visitor_open.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <new>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kThumbnailExtensions = {"jpg", "jpeg", "png", "gif", "webp"};

Reply refusal(std::string_view lang) {
  return visitor_failure(FailureKind::not_found, lang, "thumbUnavailable");
}

// A picture a visitor named, opened by one lookup beneath the shared folder, so the file checked
// is the file read whatever is swapped in by name meanwhile: inside the share, a regular file (a
// FIFO named like a picture would block a pool thread) with a picture extension. Blocking.
struct OpenedPicture {
  platform::File file;
  platform::FileInfo info;
  ImageFormat format;
};

std::optional<OpenedPicture> open_picture(fs::path const& root, std::string const& trimmed) {
  OpenedPath opened = open_checked(root, trimmed);
  if (opened.verdict != OpenVerdict::opened || !opened.file || opened.info.kind != platform::FileKind::regular)
    return std::nullopt;
  std::optional<std::string> const ext = lower_extension(opened.path);
  std::optional<ImageFormat> const format = ext ? image_format_for_extension(*ext) : std::nullopt;
  if (!format) return std::nullopt;
  return OpenedPicture{std::move(*opened.file), opened.info, *format};
}

// The cache key of the picture, or none when it is refused. Blocking: runs on the blocking pool.
std::optional<std::string> picture_key(fs::path const& root, std::string const& trimmed, std::uint32_t box) {
  std::optional<OpenedPicture> const picture = open_picture(root, trimmed);
  if (!picture) return std::nullopt;
  return thumb_cache_key(trimmed, box, modified_seconds(picture->info));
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

// A job whose visitor left before a worker came is not started at all. The picture is looked up
// again here rather than held open since the request's lookup: a queued request keeps no
// descriptor however long it waits.
std::optional<std::string> run_thumb_job(ThumbJob const& job) {
  if (job.cancel->load()) return std::nullopt;
  std::optional<OpenedPicture> const picture = open_picture(job.root, job.path);
  if (!picture) return std::nullopt;
  DecodeClaim claim(*job.memory, *job.cancel);
  return make_thumbnail(picture->file, picture->format, job.box, &claim);
}

}  // namespace

bool is_thumbnail_ext(std::string_view ext) {
  for (std::string_view e : kThumbnailExtensions)
    if (ext == e) return true;
  return false;
}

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
    return std::nullopt;
  }
}

awaitable<std::optional<std::string>> spawn_thumbnail(ThumbJob const& job) {
  auto work = [job] { return run_thumb_job(job); };
  try {
    co_return co_await run_detachable(thumbnail_pool(), std::move(work));
  } catch (...) {
    co_return std::nullopt;  // a task that failed in any way is a refusal like any other
  }
}

Reply thumbnail_response(std::string bytes, http::verb method) {
  Reply r = jpeg_headers(bytes.size());
  if (method != http::verb::head) r.body = std::move(bytes);
  return r;
}

std::optional<Reply> cached_thumbnail_reply(ServerState& state, std::string const& key, http::verb method) {
  std::lock_guard lock(state.thumb_cache_mutex);
  auto const it = state.thumb_cache.find(key);
  if (it == state.thumb_cache.end()) return std::nullopt;
  if (method == http::verb::head) return jpeg_headers(it->second->size());
  return thumbnail_response(*it->second, method);
}

void store_thumbnail(ServerState& state, std::string key, std::shared_ptr<std::string const> bytes) {
  std::lock_guard lock(state.thumb_cache_mutex);
  if (state.thumb_cache.size() >= kThumbCacheClearAt) state.thumb_cache.clear();
  state.thumb_cache.insert_or_assign(std::move(key), std::move(bytes));
}

awaitable<Reply> handle_thumb_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                      std::string_view raw_query, std::string_view lang) {
  if (state->website) co_return refusal(lang);
  std::optional<std::string> const path = query_param(raw_query, "path");
  if (!path || path->empty()) co_return refusal(lang);
  std::string const trimmed(trim_slashes(*path));
  std::uint32_t const box = thumb_box_size(query_param(raw_query, "w"));

  auto locate = [root = state->root, trimmed, box] { return picture_key(root, trimmed, box); };
  std::optional<std::string> key = co_await run_blocking(std::move(locate));
  if (!key) co_return refusal(lang);
  if (std::optional<Reply> hit = cached_thumbnail_reply(*state, *key, request.method)) co_return std::move(*hit);

  ThumbJob const job{state->root, trimmed, box, state->job_cancels.make(), state->thumb_memory};
  CancelOnExit const cancel_on_exit{job.cancel};
  using namespace asio::experimental::awaitable_operators;
  auto made = co_await (spawn_thumbnail(job) || client_gone(request));
  if (made.index() != 0) co_return refusal(lang);  // the visitor left: the job stops where it can
  std::optional<std::string> bytes = std::get<0>(std::move(made));
  // A thumbnail finished after the server began to stop is not sent: a stop ends every one in
  // progress, and the job looks at its flag only between steps.
  if (!bytes || job.cancel->load()) co_return refusal(lang);
  // A request given up while its thumbnail was being made leaves the cache alone.
  asio::cancellation_state const cancel = co_await asio::this_coro::cancellation_state;
  if (cancel.cancelled() != asio::cancellation_type::none) co_return refusal(lang);
  store_thumbnail(*state, std::move(*key), std::make_shared<std::string const>(*bytes));
  co_return thumbnail_response(std::move(*bytes), request.method);
}

}  // namespace vt::server
