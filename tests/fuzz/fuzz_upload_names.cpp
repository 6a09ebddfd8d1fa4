// The upload route's name, sub-folder, number, id and origin checks over visitor-chosen text.
#include "fuzz_check.hpp"

#include "core/unicode.hpp"
#include "server/upload/upload_guards.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vt;

namespace {

bool has_separator(std::string_view text) { return text.find_first_of("/\\") != std::string_view::npos; }

// What every accepted name or folder piece must be: one plain, valid, bounded name.
void check_piece(std::string const& piece) {
  VT_FUZZ_CHECK(!piece.empty() && piece != "." && piece != ".." && piece.size() <= server::kMaxUploadNameBytes);
  VT_FUZZ_CHECK(!has_separator(piece) && piece.find('\0') == std::string::npos);
  VT_FUZZ_CHECK(is_valid_utf8(piece));
}

void check_origin(std::string const& origin, std::string const& host) {
  server::http::fields headers;
  headers.set("origin", origin);
  headers.set("host", host);
  auto const refusal = server::check_same_origin(headers);
  if (refusal) VT_FUZZ_CHECK(refusal->status == 403);
  // The page's own origin always passes (the host as the header holds it: Beast trims blanks).
  server::http::fields same;
  same.set("host", host);
  std::string const stored_host(same["host"]);
  same.set("origin", "http://" + stored_host);
  if (server::is_visible_header_text(stored_host)) VT_FUZZ_CHECK(!server::check_same_origin(same));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string const name = input.ConsumeRandomLengthString(400);
  std::string const host = input.ConsumeRandomLengthString(64);
  std::string const path = input.ConsumeRemainingBytesAsString();

  if (auto const clean = server::sanitize_upload_name(name)) {
    check_piece(*clean);
    VT_FUZZ_CHECK(clean->size() <= server::kMaxUploadNameBytes);
    VT_FUZZ_CHECK(trim_white_space(*clean).size() == clean->size());
  }
  if (auto const pieces = server::parse_upload_subpath(path)) {
    VT_FUZZ_CHECK(pieces->size() <= server::kMaxUploadPathPieces);
    for (auto const& piece : *pieces) check_piece(piece);
  }
  if (server::is_valid_upload_id(name)) VT_FUZZ_CHECK(name.size() >= 8 && name.size() <= 80 && !has_separator(name));
  if (auto const n = server::parse_query_u64(path)) VT_FUZZ_CHECK(!path.empty());
  check_origin(path, host);
  return 0;
}
