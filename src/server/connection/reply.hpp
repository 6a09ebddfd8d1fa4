#pragma once
// A visitor reply as a value: status, ordered lower-case headers, and a fixed body, a stream read
// from an open file, or a body made piece by piece. The session writes it; routes only build it.
#include "platform/file.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::server {

// The body of a file or archive download: `length` bytes of `file` from `offset` on. `owner` keeps
// whatever must outlive the download (a temporary folder) and is released when the stream ends.
struct BodyStream {
  // What the file belongs to (an archive's folder and permit): declared first, so that it is
  // given back only after the file is closed.
  std::shared_ptr<void> owner;
  platform::File file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The first bytes from `offset`, read on the blocking pool while the reply was made, so that a
  // small file goes out with its header in one write and one trip to the pool.
  std::string prefetched;
};

// How much of a body stream is read ahead with the reply.
inline constexpr std::size_t kPrefetchBytes = 64 * 1024;

// A body made a piece at a time while it is sent, so that a large page never sits whole in
// memory. Its exact length is known before the first piece: the reply keeps its content-length.
// Making a piece is work for the CPU only, done on the I/O thread between writes.
class BodyPieces {
 public:
  virtual ~BodyPieces() = default;
  virtual std::uint64_t length() const = 0;
  // Appends the next piece, of about `hint` bytes, to `out`; false, appending nothing, once the
  // body is complete.
  virtual bool next(std::string& out, std::size_t hint) = 0;
};

// How much of a pieced body is made at a time.
inline constexpr std::size_t kPieceBytes = 64 * 1024;

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<BodyStream> stream;
  std::unique_ptr<BodyPieces> pieces;

  void add_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  // The first header of that (lower-case) name, or none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The length of the body, whichever form it takes.
  std::uint64_t body_length() const;
};

// status + "text/plain; charset=utf-8" + the text.
Reply text_response(unsigned status, std::string text);
// status + "application/json; charset=utf-8" + "x-content-type-options: nosniff" + the JSON text.
Reply json_response(unsigned status, std::string json);

}  // namespace vt::server
