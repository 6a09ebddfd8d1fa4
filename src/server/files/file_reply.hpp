#pragma once
// File replies: the whole file or one byte range, HEAD without a body, streamed from disk.
#include "server/connection/reply.hpp"
#include "server/connection/request.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace vt::server {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(ByteRange const&) const = default;
};
struct WholeFile {
  bool operator==(WholeFile const&) const = default;
};
struct Unsatisfiable {
  bool operator==(Unsatisfiable const&) const = default;
};
using RangeDecision = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// Decides one `range` header value against a file size. Pure; a header that is malformed, asks
// for several ranges or uses another unit reads as WholeFile.
RangeDecision parse_range(std::optional<std::string_view> header, std::uint64_t size);

// Reads an unsigned decimal with an optional leading "+"; none on anything else or overflow.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

// content-type (left out when not a valid header value), accept-ranges, content-length, cache-control.
void add_file_headers(Reply& reply, std::string_view content_type, std::uint64_t length);

// Reads the first bytes of a body stream into `prefetched` (blocking).
void prefetch(BodyStream& body);

// Where a file is served from. In a shared folder anyone may have put the file (uploads), so a
// type that can run script is shown in an opaque origin, away from the share's session; a
// website's own pages are meant to run their scripts.
enum class ServeMode { folder, website };

// x-content-type-options for every file of a shared folder, and content-security-policy
// "sandbox" for the types that can run script (HTML, SVG, XHTML, XML). A sandbox on other types
// would break viewers that need script of their own, such as Chromium's PDF viewer.
void add_folder_safety_headers(Reply& reply, std::string_view content_type);

// How the first bytes of a body are read while the reply is made: from the disk (blocking pool),
// or only what the page cache holds (I/O thread; the stream reads the rest on the pool).
enum class Prefetch { blocking, cached_only };

// The file reply for a file already opened and examined (`info` from the descriptor), so the file
// served is the one the lookup beneath the shared folder found. Only regular files are served.
// `name` gives the content type. `file` is none when the entry could be examined but not opened for reading:
// HEAD still gets its headers, GET and POST a 404.
Reply serve_open_file(std::optional<platform::File> file, platform::FileInfo const& info, std::string_view name,
                      http::fields const& headers, http::verb method, ServeMode mode, Prefetch prefetch);

// The same for a file whose whole content is at hand (`content`, of `info.size` bytes).
Reply serve_file_content(std::string_view content, platform::FileInfo const& info, std::string_view name,
                         http::fields const& headers, http::verb method, ServeMode mode);

}  // namespace vt::server
