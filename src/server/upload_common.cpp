#include "server/upload_common.hpp"

#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "server/server.hpp"
#include "server/text_escape.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <algorithm>

namespace vt::server {

namespace fs = std::filesystem;

namespace {

// Whole components: _uploads/ab is not inside _uploads/a.
bool lies_within(fs::path const& target, fs::path const& base) {
  fs::path const rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

bool is_empty_regular_file(fs::path const& path) {
  std::error_code ec;
  auto const status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  auto const size = fs::file_size(path, ec);
  return !ec && size == 0;
}

}  // namespace

UploadError upload_error(std::error_code const& ec) { return {platform::is_disk_full_error(ec), os_error_text(ec)}; }

OrReply<fs::path> make_target_folder(fs::path const& uploads_dir, std::vector<std::string> const& pieces) {
  fs::path target = uploads_dir;
  for (std::string const& piece : pieces) target /= fs::path(piece);
  std::error_code ec;
  // Links that already exist are followed, so one inside _uploads cannot lead the upload out.
  fs::path const resolved = fs::weakly_canonical(target, ec);
  if (ec) return json_error(500, "mkdir_failed");
  if (!lies_within(resolved, uploads_dir)) return json_error(403, "forbidden");
  fs::create_directories(resolved, ec);
  if (ec) return json_error(500, "mkdir_failed");
  return resolved;
}

std::string candidate_name(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  std::string const number = " (" + std::to_string(n) + ")";
  std::size_t const dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

Result<fs::path> free_file_name(fs::path const& folder, std::string_view name) {
  for (int n = 1; n <= kLastNameCandidate; ++n) {
    fs::path candidate = folder / fs::path(candidate_name(name, n));
    auto created = platform::WriteFile::create_new(candidate);
    if (created) return candidate;  // the handle closes here: the empty file is the reservation
    if (created.error() != std::errc::file_exists) return fail(os_error_text(created.error()));
  }
  return fail("no free file name");
}

std::string new_part_name() { return ".vtupload-" + random_hex_token() + ".part"; }

platform::FsResult<void> move_into_place(fs::path const& part_path, fs::path const& final_path) {
  if (is_empty_regular_file(final_path)) {
    std::error_code ignored;
    fs::remove(final_path, ignored);
  }
  return platform::rename_no_replace(part_path, final_path);
}

void remove_quietly(fs::path const& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void remove_reserved_if_empty(fs::path const& final_path) {
  if (is_empty_regular_file(final_path)) remove_quietly(final_path);
}

std::string_view upload_error_key(std::string_view lang, UploadError const& error) {
  return i18n::visitor_text(lang, error.disk_full ? "uploadDiskFull" : "uploadFailed");
}

Reply too_large_reply() { return json_error(413, "too_large", R"("maxBytes":2147483648)"); }

Reply write_failed_reply(std::string_view lang, UploadError const& error) {
  std::string extra = R"("message":")";
  append_json_escaped(extra, upload_error_key(lang, error));
  extra += R"(","detail":")";
  append_json_escaped(extra, error.text);
  extra += '"';
  return json_error(500, "write_failed", extra);
}

std::string stored_path_text(fs::path const& final_path) { return lossy_utf8(final_path.native()); }

std::optional<std::string> to_slash_path(std::optional<fs::path> const& path) {
  if (!path) return std::nullopt;
  std::string text = lossy_utf8(path->native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

void record_stored_upload(ServerState& state, std::string const& name, fs::path const& final_path,
                          std::uint64_t size) {
  if (state.stats) state.stats->uploads.fetch_add(1);
  if (!state.upload_notices) return;
  fs::path const rel = final_path.lexically_relative(state.root);
  std::optional<fs::path> inside;
  if (!rel.empty() && *rel.begin() != "..") inside = rel;
  state.upload_notices->send(UploadNotice{name, to_slash_path(inside).value_or(name), size});
}

}  // namespace vt::server
