#pragma once
// The "/__thumb" route: a picture inside the shared folder fitted into a square box, encoded as
// JPEG and kept in the running server's memory. Every refusal is the same 404; a picture that
// could not be looked at for want of descriptors or memory is asked for again later (503).
#include "server/failure_status.hpp"
#include "server/files/reserved_routes.hpp"
#include "server/thumb/thumb_jobs.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vt::server {

inline constexpr std::uint32_t kThumbBoxDefault = 320;
inline constexpr std::uint32_t kThumbBoxMin = 64;
inline constexpr std::uint32_t kThumbBoxMax = 640;

awaitable<Reply> handle_thumb_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                      std::string_view raw_query, std::string_view lang);

// The file name's extension (after the last "." that is not the name's first character), read as
// text with invalid bytes replaced by U+FFFD and ASCII lower-cased; none without one.
std::optional<std::string> lower_extension(std::filesystem::path const& file);

// The "w" query value as a box size: an unsigned 32-bit decimal (one leading "+" allowed)
// clamped to 64..640; 320 when missing or not such a number.
std::uint32_t thumb_box_size(std::optional<std::string> const& w);

// The "path" value without any "/" at either end.
std::string_view trim_slashes(std::string_view path);

// "{path}|{box}|{modified seconds}".
std::string thumb_cache_key(std::string_view trimmed_path, std::uint32_t box, std::int64_t modified);

// Last-write time in whole seconds since 1970, rounded down; 0 when earlier.
std::int64_t modified_seconds(platform::FileInfo const& info);

// Blocking: decode the open file with the decoder of `format`, fit into the box, encode. None on
// any failure, including a file that is not a regular file. With a claim the decode's memory comes
// from its shared pool, and its cancel flag stops the work at the next read, row or step.
std::optional<std::string> make_thumbnail(platform::File const& file, ImageFormat format, std::uint32_t box,
                                          DecodeClaim* claim = nullptr);

// A thumbnail's bytes, or why there are none: `not_found` for a picture refused, damaged or
// given up, `out_of_resources` when descriptors, memory or threads ran short on the way. A struct
// and not the variant itself: Asio's `||` flattens a variant operand into its own result, where a
// failure would read as the other side having won.
struct ThumbOutcome {
  std::variant<std::string, FailureKind> made;
};

// The picture looked up beneath the shared folder and make_thumbnail on the thumbnail workers.
// A decode whose memory is not free gives its worker back and the request waits for the memory
// without a thread, then tries again holding it (its header is read twice). `not_found` when the
// lookup refuses it, when it fails or throws, or when it is cancelled; `out_of_resources` when
// descriptors, memory or threads ran short on the way. The caller may give up the
// wait (a job then running ends on its own).
awaitable<ThumbOutcome> spawn_thumbnail(ThumbJob const& job);

// 200 with the JPEG; HEAD keeps content-length but carries no body.
Reply thumbnail_response(std::string bytes, http::verb method);

// The cached reply for `key`; none on a miss.
std::optional<Reply> cached_thumbnail_reply(ThumbCache const& cache, std::string const& key, http::verb method);

}  // namespace vt::server
