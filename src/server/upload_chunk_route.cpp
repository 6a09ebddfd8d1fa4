#include "server/upload_chunk_route.hpp"

#include "core/blocking.hpp"
#include "core/log_file.hpp"
#include "server/query.hpp"
#include "server/text_escape.hpp"
#include "server/upload_clock.hpp"
#include "server/upload_common.hpp"
#include "server/upload_stream.hpp"

#include <span>

namespace vt::server {

namespace fs = std::filesystem;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

constexpr std::uint64_t kMaxChunkBytes = 33'554'432;  // 32 MiB
constexpr auto kStaleAfter = std::chrono::seconds(3600);

struct ChunkRequest {
  std::string id;
  std::string name;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::vector<std::string> pieces;
  std::string part_name;  // used only when this chunk opens a new upload
};

// Checks the numbers of a chunk request; the name and place are checked by check_request.
OrReply<ChunkRequest> check_numbers(http::fields const& headers, std::string_view raw_query) {
  ChunkRequest chunk;
  auto const length = request_content_length(headers);
  if (!length || *length == 0 || *length > kMaxChunkBytes) return json_error(411, "bad_chunk_length");
  auto const total = parse_query_u64(query_param(raw_query, "total"));
  if (!total || *total == 0 || *total > kMaxUploadBytes) return too_large_reply();
  auto const offset = parse_query_u64(query_param(raw_query, "offset"));
  if (!offset || *offset > *total) return json_error(400, "bad_offset");
  chunk.length = *length;
  chunk.total = *total;
  chunk.offset = *offset;
  return chunk;
}

// The checks that need no disk, in the order their refusals take precedence.
OrReply<ChunkRequest> check_request(ServerState const& state, http::fields const& headers,
                                    std::string_view raw_query) {
  if (!state.uploads_dir) return json_error(403, "upload_disabled");
  if (auto refusal = check_same_origin(headers)) return std::move(*refusal);
  auto checked = check_numbers(headers, raw_query);
  if (std::holds_alternative<Reply>(checked)) return checked;
  ChunkRequest& chunk = std::get<ChunkRequest>(checked);
  auto id = query_param(raw_query, "uploadId");
  if (!id || !is_valid_upload_id(*id)) return json_error(400, "bad_upload_id");
  auto name = sanitize_query_name(query_param(raw_query, "name"));
  if (!name) return json_error(400, "bad_name");
  auto pieces = parse_upload_subpath(query_param(raw_query, "path"));
  if (!pieces) return json_error(400, "bad_path");
  chunk.id = std::move(*id);
  chunk.name = std::move(*name);
  chunk.pieces = std::move(*pieces);
  chunk.part_name = new_part_name();
  return checked;
}

Reply offset_mismatch_reply(std::uint64_t received) {
  return json_error(409, "offset_mismatch", R"("received":)" + std::to_string(received));
}

Reply progress_reply(std::uint64_t received) {
  return json_response(200, R"({"ok":true,"received":)" + std::to_string(received) + R"(,"complete":false})");
}

Reply complete_reply(ChunkUpload const& upload) {
  std::string const total = std::to_string(upload.total);
  std::string body = R"({"ok":true,"complete":true,"received":)" + total + R"(,"name":")";
  append_json_escaped(body, upload.name);
  body += R"(","size":)" + total + R"(,"path":")";
  append_json_escaped(body, stored_path_text(upload.final_path));
  body += "\"}";
  return json_response(200, std::move(body));
}

void discard(ChunkUpload const& upload) {
  remove_quietly(upload.part_path);
  remove_reserved_if_empty(upload.final_path);
}

// Open uploads untouched for an hour (whole seconds) leave the table, and their files go.
void drop_stale_uploads(ServerState& state, TimePoint now) {
  std::vector<ChunkUpload> stale;
  for (auto it = state.chunk_uploads.begin(); it != state.chunk_uploads.end();) {
    bool const is_stale = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.touched) >= kStaleAfter;
    if (!is_stale) {
      ++it;
      continue;
    }
    stale.push_back(std::move(it->second));
    it = state.chunk_uploads.erase(it);
  }
  for (ChunkUpload const& upload : stale) discard(upload);
}

// A new upload: its final name reserved and its empty part file made in this chunk's folder.
OrReply<ChunkUpload> open_chunk_upload(fs::path const& folder, ChunkRequest const& chunk, TimePoint now) {
  auto final_path = free_file_name(folder, chunk.name);
  if (!final_path) return json_error(500, "create_failed");
  fs::path part_path = folder / chunk.part_name;
  if (!platform::WriteFile::create_new(part_path)) return json_error(500, "create_failed");
  return ChunkUpload{chunk.name, chunk.total, 0, std::move(part_path), std::move(*final_path), now};
}

// Appends at `received`. A failed append may have left part of its chunk behind: that tail is
// cut off first, so a resent chunk lands where it belongs.
platform::FsResult<void> append_chunk(fs::path const& part_path, std::uint64_t received,
                                      std::span<char const> bytes) {
  auto file = platform::WriteFile::open_append(part_path);
  if (!file) return file.error();
  auto size = file->size();
  if (!size) return size.error();
  if (*size > received)
    if (auto cut = file->truncate(received); !cut) return cut.error();
  if (auto written = file->write_all(bytes); !written) return written.error();
  return file->close();
}

// The last chunk arrived: the upload leaves the table and its file takes its final name.
Reply complete_upload(ServerState& state, ChunkUpload const& upload) {
  if (upload.received > upload.total) {
    discard(upload);
    return json_error(400, "incomplete");
  }
  if (!move_into_place(upload.part_path, upload.final_path)) {
    discard(upload);
    return json_error(500, "rename_failed");
  }
  record_stored_upload(state, upload.name, upload.final_path, upload.total);
  return complete_reply(upload);
}

// The open upload of this chunk's id; a first chunk (offset 0) opens a new one.
OrReply<ChunkUpload*> find_or_open(ServerState& state, ChunkRequest const& chunk, fs::path const& folder,
                                   TimePoint now) {
  auto it = state.chunk_uploads.find(chunk.id);
  if (it != state.chunk_uploads.end()) return &it->second;
  if (chunk.offset != 0) return offset_mismatch_reply(0);
  auto opened = open_chunk_upload(folder, chunk, now);
  if (auto* refusal = std::get_if<Reply>(&opened)) return std::move(*refusal);
  return &state.chunk_uploads.insert_or_assign(chunk.id, std::move(std::get<ChunkUpload>(opened))).first->second;
}

// Blocking, with the table's lock held: everything from the purge to the reply.
Reply store_chunk(ServerState& state, ChunkRequest const& chunk, fs::path const& folder, std::span<char const> bytes,
                  std::string_view lang, TimePoint now) {
  drop_stale_uploads(state, now);
  auto found = find_or_open(state, chunk, folder, now);
  if (auto* refusal = std::get_if<Reply>(&found)) return std::move(*refusal);
  ChunkUpload& upload = *std::get<ChunkUpload*>(found);
  if (chunk.total != upload.total || chunk.offset != upload.received) return offset_mismatch_reply(upload.received);
  if (auto appended = append_chunk(upload.part_path, upload.received, bytes); !appended) {
    UploadError const error = upload_error(appended.error());
    log_line("error", "chunk write failed: " + error.text);
    return write_failed_reply(lang, error);  // the upload stays open: the chunk may be sent again
  }
  upload.received += bytes.size();
  upload.touched = now;
  if (upload.received < upload.total) return progress_reply(upload.received);
  ChunkUpload const done = std::move(upload);
  state.chunk_uploads.erase(chunk.id);
  return complete_upload(state, done);
}

}  // namespace

awaitable<Reply> handle_upload_chunk_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                             std::string_view raw_query, std::string_view lang) {
  auto checked = check_request(*state, request.headers, raw_query);
  if (auto* refusal = std::get_if<Reply>(&checked)) co_return std::move(*refusal);
  ChunkRequest const& chunk = std::get<ChunkRequest>(checked);

  auto make_folder = [dir = *state->uploads_dir, &chunk] { return make_target_folder(dir, chunk.pieces); };
  auto folder = co_await run_blocking(std::move(make_folder));
  if (auto* refusal = std::get_if<Reply>(&folder)) co_return std::move(*refusal);

  auto body = co_await read_chunk_body(request.body, static_cast<std::size_t>(chunk.length));
  if (!body) co_return json_error(413, "bad_chunk_length");
  if (body->size != chunk.length) co_return json_error(400, "incomplete");

  // Held until the reply is made: chunks of all uploads are stored one at a time.
  auto guard = co_await state->chunk_uploads_mutex.lock();
  std::span<char const> const bytes(body->data.get(), body->size);
  auto store = [&state, &chunk, &folder, bytes, lang] {
    return store_chunk(*state, chunk, std::get<fs::path>(folder), bytes, lang, upload_clock_now());
  };
  co_return co_await run_blocking(std::move(store));
}

}  // namespace vt::server
