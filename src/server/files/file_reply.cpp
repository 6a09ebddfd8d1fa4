/*
 * Builds the HTTP reply for one file: the whole file, one byte range answered with 206, or HEAD
 * headers alone. plan_file_reply settles the status, headers and byte range before anything is
 * read, and says whether a body is still owed. serve_open_file then hangs a BodyStream over that
 * range on the reply and fills its first bytes, either by blocking reads or from the page cache
 * only. serve_file_content instead copies the range out of content already in memory. Refusals
 * come from failure_reply, so their status follows the failure kind.
 */
#include "server/files/file_reply.hpp"

#include "core/unicode.hpp"
#include "server/failure_status.hpp"
#include "server/files/mime_types.hpp"

#include <charconv>

namespace vt::server {

namespace {

Reply unsatisfiable(std::uint64_t size) {
  Reply r = failure_reply(FailureKind::range_not_satisfiable);
  r.add_header("content-range", "bytes */" + std::to_string(size));
  return r;
}

// What a file reply decides before the file is read: a refusal or a HEAD reply, complete; or the
// status and headers of a reply whose body (`range` of the file) is still to be attached.
struct FilePlan {
  Reply reply;
  ByteRange range;
  bool needs_body = false;
};

FilePlan finished(Reply reply) {
  FilePlan plan;
  plan.reply = std::move(reply);
  return plan;
}

FilePlan plan_file_reply(platform::FileInfo const& info, std::string_view name, http::fields const& headers,
                         http::verb method, ServeMode mode) {
  // A FIFO or device would block a pool thread forever: only regular files are served.
  if (info.kind != platform::FileKind::regular) return finished(failure_reply(FailureKind::not_found));
  std::string_view const type = mime_type_for(name);
  RangeDecision decision = WholeFile{};
  if (method == http::verb::get) {
    // Only GET looks at the range header; HEAD and POST are planned as the whole file.
    decision = parse_range(first_header(headers, "range"), info.size);
    if (std::holds_alternative<Unsatisfiable>(decision)) return finished(unsatisfiable(info.size));
  }
  FilePlan plan;
  // HEAD keeps this whole-file range, so its content-length is the full size even though no body
  // is attached.
  plan.range = ByteRange{0, info.size};
  if (method != http::verb::head) {
    plan.needs_body = true;
    if (auto const* partial = std::get_if<ByteRange>(&decision)) {
      plan.range = *partial;
      plan.reply.status = 206;
    }
  }
  add_file_headers(plan.reply, type, plan.range.length);
  // For start 100 and length 50 of a 1000-byte file this gives "bytes 100-149/1000".
  if (plan.reply.status == 206)
    plan.reply.add_header("content-range", "bytes " + std::to_string(plan.range.start) + "-" +
                                               std::to_string(plan.range.start + plan.range.length - 1) + "/" +
                                               std::to_string(info.size));
  if (mode == ServeMode::folder) add_folder_safety_headers(plan.reply, type);
  return plan;
}

// Reads what the page cache holds of the first bytes; the stream reads the rest on the pool.
void prefetch_cached(BodyStream& body) {
  // At most kPrefetchBytes, and nothing for an empty range.
  std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(body.length, kPrefetchBytes));
  body.prefetched.resize(want);
  auto const got = body.file.read_cached_at(body.offset, std::span<char>(body.prefetched.data(), want));
  // A failed read leaves `prefetched` empty, so the stream starts at the range's own offset.
  body.prefetched.resize(got.value_or(0));
}

void attach_body(FilePlan& plan, platform::File file, Prefetch prefetch) {
  // The stream covers exactly the planned range, starting at range.start.
  plan.reply.stream = BodyStream{nullptr, std::move(file), plan.range.start, plan.range.length, {}};
  if (prefetch == Prefetch::blocking)
    vt::server::prefetch(*plan.reply.stream);
  else
    prefetch_cached(*plan.reply.stream);
}

}  // namespace

void prefetch(BodyStream& body) {
  std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(body.length, kPrefetchBytes));
  body.prefetched.resize(want);
  std::size_t got = 0;
  // read_at may return fewer bytes than asked, so it loops until `want` is reached, a read fails
  // or the file ends; `prefetched` is cut to what arrived.
  while (got < want) {
    auto n = body.file.read_at(body.offset + got, std::span<char>(body.prefetched.data() + got, want - got));
    if (!n || *n == 0) break;  // the stream reports the short file when it gets there
    got += *n;
  }
  body.prefetched.resize(got);
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  // from_chars takes no sign, so "+" is dropped here. After the digit check below, the only
  // failure left is overflow: "+42" gives 42, while 2^64 gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RangeDecision parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header || !is_visible_header_text(*header)) return WholeFile{};
  constexpr std::string_view prefix = "bytes=";
  if (!header->starts_with(prefix)) return WholeFile{};
  std::string_view spec = header->substr(prefix.size());
  // A request for several ranges gets the whole file, not a multipart reply.
  if (spec.find(',') != std::string_view::npos) return WholeFile{};
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  // This is checked before the numbers, so on an empty file even "bytes=x-" is unsatisfiable.
  if (size == 0) return Unsatisfiable{};

  std::string_view const first = trim_white_space(spec.substr(0, dash));
  std::string_view const second = trim_white_space(spec.substr(dash + 1));
  std::uint64_t start = 0;
  std::uint64_t end = size - 1;
  // The untrimmed part is tested, so " -5" takes the other branch and reads as WholeFile.
  if (spec.substr(0, dash).empty()) {  // suffix range: the last n bytes
    auto n = parse_u64_text(second);
    if (!n) return WholeFile{};
    if (*n == 0) return Unsatisfiable{};
    // A suffix longer than the file serves it whole: size 1000 with "-1500" gives start 0.
    start = *n <= size ? size - *n : 0;
  } else {
    auto s = parse_u64_text(first);
    if (!s) return WholeFile{};
    start = *s;
    if (!second.empty()) {
      auto e = parse_u64_text(second);
      if (!e) return WholeFile{};
      // The end is clamped to the last byte: "900-5000" on 1000 bytes gives 900..999, length 100.
      end = std::min(*e, size - 1);
    }
  }
  // "1000-" on 1000 bytes, or "5-3", lands here.
  if (start >= size || end < start) return Unsatisfiable{};
  return ByteRange{start, end - start + 1};
}

void add_file_headers(Reply& reply, std::string_view content_type, std::uint64_t length) {
  if (is_visible_header_text(content_type)) reply.add_header("content-type", std::string(content_type));
  reply.add_header("accept-ranges", "bytes");
  reply.add_header("content-length", std::to_string(length));
  reply.add_header("cache-control", "no-store");
}

void add_folder_safety_headers(Reply& reply, std::string_view content_type) {
  reply.add_header("x-content-type-options", "nosniff");
  static constexpr std::string_view kScriptTypes[] = {"text/html", "image/svg+xml", "application/xhtml+xml",
                                                       "application/xml", "text/xml"};
  // The type must match a script type whole, after ASCII lower-casing.
  std::string const type = ascii_lower(content_type);
  for (std::string_view const script_type : kScriptTypes)
    if (type == script_type) reply.add_header("content-security-policy", "sandbox");
}

Reply serve_open_file(std::optional<platform::File> file, platform::FileInfo const& info, std::string_view name,
                      http::fields const& headers, http::verb method, ServeMode mode, Prefetch prefetch) {
  FilePlan plan = plan_file_reply(info, name, headers, method, mode);
  // A refusal or a HEAD reply is complete without the file.
  if (!plan.needs_body) return std::move(plan.reply);
  // Only a reply that owes a body needs the open file, so HEAD still gets its headers when opening
  // failed.
  if (!file) return failure_reply(FailureKind::not_found);
  attach_body(plan, std::move(*file), prefetch);
  return std::move(plan.reply);
}

Reply serve_file_content(std::string_view content, platform::FileInfo const& info, std::string_view name,
                         http::fields const& headers, http::verb method, ServeMode mode) {
  FilePlan plan = plan_file_reply(info, name, headers, method, mode);
  // The range was planned against info.size, so `content` must hold that many bytes.
  if (plan.needs_body) plan.reply.body.assign(content.substr(plan.range.start, plan.range.length));
  return std::move(plan.reply);
}

}  // namespace vt::server
