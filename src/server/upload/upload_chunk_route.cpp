#include "server/upload/upload_chunk_route.hpp"

#include "core/blocking.hpp"
#include "platform/file.hpp"
#include "platform/log_file.hpp"
#include "server/connection/client_identity.hpp"
#include "core/one_shot_event.hpp"
#include "server/failure_status.hpp"
#include "server/connection/query.hpp"
#include "server/files/text_escape.hpp"
#include "server/upload/upload_clock.hpp"
#include "server/upload/upload_common.hpp"
#include "server/upload/upload_stream.hpp"

#include <atomic>
#include <span>
#include <utility>

namespace vt::server {

using TimePoint = std::chrono::steady_clock::time_point;

namespace {

constexpr std::uint64_t kMaxChunkBytes = 33'554'432;  // 32 MiB
constexpr auto kStaleAfter = std::chrono::seconds(3600);
// A chunk that finds another chunk of its upload still arriving (a retry while the first
// request's connection has not yet timed out) waits for it this long.
constexpr auto kBusyWait = std::chrono::seconds(90);

struct ChunkRequest {
  std::string id;
  std::string name;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::vector<std::string> pieces;
  std::string token;   // names the files of a new upload, when this chunk opens one
  std::string client;  // who sends it, for the caps on open uploads
};

// Checks the numbers of a chunk request; the name and place are checked by check_request.
OrReply<ChunkRequest> check_numbers(http::fields const& headers, std::string_view raw_query) {
  ChunkRequest chunk;
  auto const length = request_content_length(headers);
  if (!length || *length == 0 || *length > kMaxChunkBytes)
    return json_error(FailureKind::length_required, "bad_chunk_length");
  auto const total = parse_query_u64(query_param(raw_query, "total"));
  if (!total || *total == 0 || *total > kMaxUploadBytes) return too_large_reply();
  auto const offset = parse_query_u64(query_param(raw_query, "offset"));
  if (!offset || *offset > *total) return json_error(FailureKind::bad_request, "bad_offset");
  chunk.length = *length;
  chunk.total = *total;
  chunk.offset = *offset;
  return chunk;
}

// The checks that need no disk, in the order their refusals take precedence.
OrReply<ChunkRequest> check_request(ServerState const& state, http::fields const& headers,
                                    std::string_view raw_query) {
  if (!state.uploads_dir) return json_error(FailureKind::forbidden, "upload_disabled");
  if (auto refusal = check_same_origin(headers)) return std::move(*refusal);
  auto checked = check_numbers(headers, raw_query);
  if (std::holds_alternative<Reply>(checked)) return checked;
  ChunkRequest& chunk = std::get<ChunkRequest>(checked);
  auto id = query_param(raw_query, "uploadId");
  if (!id || !is_valid_upload_id(*id)) return json_error(FailureKind::bad_request, "bad_upload_id");
  auto name = sanitize_query_name(query_param(raw_query, "name"));
  if (!name) return json_error(FailureKind::bad_request, "bad_name");
  auto pieces = parse_upload_subpath(query_param(raw_query, "path"));
  if (!pieces) return json_error(FailureKind::bad_request, "bad_path");
  chunk.id = std::move(*id);
  chunk.name = std::move(*name);
  chunk.pieces = std::move(*pieces);
  chunk.token = new_upload_token();
  return checked;
}

Reply offset_mismatch_reply(std::uint64_t received) {
  return json_error(FailureKind::conflict, "offset_mismatch", R"("received":)" + std::to_string(received));
}

Reply progress_reply(std::uint64_t received) {
  return json_response(200, R"({"ok":true,"received":)" + std::to_string(received) + R"(,"complete":false})");
}

Reply complete_reply(ChunkUpload const& upload, std::string_view stored_path) {
  std::string const total = std::to_string(upload.total);
  std::string body = R"({"ok":true,"complete":true,"received":)" + total + R"(,"name":")";
  append_json_escaped(body, upload.name);
  body += R"(","size":)" + total + R"(,"path":")";
  append_json_escaped(body, stored_path);
  body += "\"}";
  return json_response(200, std::move(body));
}

// A chunk's right to write into its upload's part file, taken while the table is locked: no
// other chunk of that upload is accepted until this one has ended.
struct ChunkTicket {
  std::uint64_t writer = 0;
  bool opened_upload = false;  // this chunk opened the upload; if its body fails, the upload goes
  std::uint64_t received = 0;  // where the chunk's bytes begin
  platform::WriteFile part;
  platform::UniqueFd uploads;  // the uploads folder, and the upload's own folder beneath it
  platform::UniqueFd folder;
};

// Another chunk of the same upload is being written: try again once it has ended.
struct UploadBusy {
  std::uint64_t received = 0;
  std::shared_ptr<OneShotEvent> chunk_ended;
};
using ChunkStart = std::variant<ChunkTicket, Reply, UploadBusy>;

std::atomic<std::uint64_t> g_next_writer{1};

// The part file opened for appending and cut back to what the upload has received: an earlier
// chunk that failed may have left some bytes behind.
platform::FsResult<platform::WriteFile> open_part_at(platform::UniqueFd const& folder, std::string const& part_name,
                                                     std::uint64_t received) {
  auto file = platform::WriteFile::open_append_at(folder, part_name);
  if (!file) return file.error();
  if (auto cut = file->truncate(received); !cut) return cut.error();
  return file;
}

Reply chunk_write_failed(std::string_view lang, UploadError const& error) {
  log_line("error", "chunk write failed: " + error.text);
  return write_failed_reply(lang, error);  // the upload stays open: the chunk may be sent again
}

// Uploads that left the table without completing (stale, or given way): their files go.
void discard_all(platform::UniqueFd const& uploads, std::vector<ChunkUpload> const& gone) {
  for (ChunkUpload const& upload : gone) discard_upload_files(uploads, upload.files);
}

// The first chunk of an upload: within the caps, its folder made, its name reserved and its part
// file created, all beneath the uploads folder.
ChunkStart open_new_upload(ServerState& state, ChunkUploadTable& table, ChunkRequest const& chunk,
                           platform::UniqueFd uploads, TimePoint now) {
  if (chunk.offset != 0) return offset_mismatch_reply(0);
  if (chunk.length > chunk.total) return json_error(FailureKind::bad_request, "incomplete");
  std::vector<ChunkUpload> gave_way;
  bool const room = table.make_way_for_upload(chunk.client, state.upload_limits, now, gave_way);
  discard_all(uploads, gave_way);
  if (!room) return json_error(FailureKind::too_many_requests, "too_many_uploads");
  auto opened = open_upload_files(state.upload_folders, uploads, chunk.pieces, chunk.name, chunk.token);
  if (auto* refusal = std::get_if<Reply>(&opened)) return std::move(*refusal);
  auto& files = std::get<OpenedFiles>(opened);
  ChunkUpload upload{chunk.name, chunk.total, 0, std::move(files.files), now, g_next_writer.fetch_add(1), chunk.client, {}};
  std::uint64_t const writer = table.insert(chunk.id, std::move(upload)).writer;
  return ChunkTicket{writer, true, 0, std::move(files.part), std::move(uploads), std::move(files.folder)};
}

// Ends an open upload that will never complete: out of the table, its files gone from `folder`.
void end_upload(ChunkUploadTable& table, platform::UniqueFd const& uploads, platform::UniqueFd const& folder,
                std::string const& id) {
  ChunkUpload const upload = table.remove(id);
  discard_upload_files(uploads, folder, upload.files);
}

// A later chunk must be of this upload (same name, place and size): a chunk that only shares the
// id is someone else's and may not graft its bytes onto this file.
bool of_upload(ChunkRequest const& chunk, ChunkUpload const& upload) {
  return chunk.name == upload.name && chunk.pieces == upload.files.folder && chunk.total == upload.total;
}

// A later chunk: it must be of this upload and begin where the upload stands. Its folder is made
// again if it vanished meanwhile.
ChunkStart continue_upload(ChunkUploadTable& table, ChunkRequest const& chunk, ChunkUpload& upload,
                           platform::UniqueFd uploads, std::string_view lang) {
  if (!of_upload(chunk, upload)) return offset_mismatch_reply(upload.received);
  auto folder = make_target_folder_again(uploads, upload.files);
  if (auto* refusal = std::get_if<Reply>(&folder)) return std::move(*refusal);
  auto& dir = std::get<platform::UniqueFd>(folder);
  if (upload.writer != 0) return UploadBusy{};
  if (chunk.offset != upload.received) return offset_mismatch_reply(upload.received);
  if (chunk.length > upload.total - upload.received) {
    end_upload(table, uploads, dir, chunk.id);  // carried past its size: the upload is over
    return json_error(FailureKind::bad_request, "incomplete");
  }
  auto part = open_part_at(dir, upload.files.part_name, upload.received);
  if (!part && platform::is_out_of_resources(part.error())) return out_of_resources_reply();  // the upload stays open
  if (!part) return chunk_write_failed(lang, upload_error(part.error()));
  upload.writer = g_next_writer.fetch_add(1);
  return ChunkTicket{upload.writer, false, upload.received, std::move(*part), std::move(uploads), std::move(dir)};
}

// Blocking, with the table's lock held: the files of stale uploads go, then the upload this chunk
// belongs to, the checks of its place in that upload, and the part file opened where the chunk
// begins.
ChunkStart begin_chunk(ServerState& state, ChunkUploadTable& table, ChunkRequest const& chunk,
                       std::vector<ChunkUpload> const& stale, std::string_view lang, TimePoint now) {
  auto opened = open_uploads(*state.uploads_dir);
  if (auto* refusal = std::get_if<Reply>(&opened)) return std::move(*refusal);
  auto& uploads = std::get<platform::UniqueFd>(opened);
  discard_all(uploads, stale);
  if (ChunkUpload* upload = table.find(chunk.id))
    return continue_upload(table, chunk, *upload, std::move(uploads), lang);
  return open_new_upload(state, table, chunk, std::move(uploads), now);
}

// Blocking, outside the lock: a chunk that did not arrive whole, or whose write failed, is cut
// off again so the part file ends where the upload's count says.
void close_part(ChunkTicket& ticket, ChunkRequest const& chunk, StreamOutcome& outcome) {
  bool const whole = !outcome.write_error && !outcome.body_failed && outcome.received == chunk.length;
  if (!whole) (void)ticket.part.truncate(ticket.received);
  auto closed = ticket.part.close();
  if (!closed && !outcome.write_error) outcome.write_error = upload_error(closed.error());
}

// The last chunk arrived: the upload's file takes its final name.
Reply complete_upload(ServerState& state, ChunkTicket const& ticket, ChunkUpload const& upload) {
  if (!move_into_place(ticket.folder, upload.files)) {
    discard_upload_files(ticket.uploads, ticket.folder, upload.files);
    return json_error(FailureKind::internal, "rename_failed");
  }
  leave_stored(ticket.uploads, upload.files);
  std::string const stored = shared_relative_path(state, upload.name, upload.files);
  record_stored_upload(state, upload.name, stored, upload.total);
  return complete_reply(upload, stored);
}

// Blocking, with the table's lock held again: the chunk counts, or the upload is as it was (an
// upload that this very chunk opened goes with it).
Reply end_chunk(ServerState& state, ChunkUploadTable& table, ChunkRequest const& chunk, ChunkTicket const& ticket,
                StreamOutcome const& outcome, std::string_view lang, TimePoint now) {
  ChunkUpload* upload = table.find(chunk.id);
  // Dropped while the chunk came in (the server stopped, or it went stale): start again.
  if (!upload || upload->writer != ticket.writer) return offset_mismatch_reply(0);
  ChunkUploadTable::end_write(*upload);
  if (outcome.write_error) return chunk_write_failed(lang, *outcome.write_error);
  if (outcome.body_failed || outcome.received != chunk.length) {
    if (ticket.opened_upload) end_upload(table, ticket.uploads, ticket.folder, chunk.id);
    return outcome.body_failed ? json_error(FailureKind::too_large, "bad_chunk_length")
                               : json_error(FailureKind::bad_request, "incomplete");
  }
  upload->received += chunk.length;
  table.stored_chunk(chunk.id, now);
  if (upload->received < upload->total) return progress_reply(upload->received);
  return complete_upload(state, ticket, table.remove(chunk.id));
}

// At most `limit` bytes of a body, whatever its framing says: bounds what a chunk writes to disk.
class CappedBody final : public RequestBody {
 public:
  CappedBody(RequestBody& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
  awaitable<Result<std::size_t>> read_some(std::span<char> buf) override {
    if (left_ == 0) co_return std::size_t{0};
    auto n = co_await inner_.read_some(buf.first(room(buf.size())));
    co_return took(std::move(n));
  }
  bool can_splice() const override { return inner_.can_splice(); }
  awaitable<Result<std::size_t>> splice_some(platform::BodyPipe& pipe, std::size_t max) override {
    if (left_ == 0) co_return std::size_t{0};
    auto n = co_await inner_.splice_some(pipe, room(max));
    co_return took(std::move(n));
  }

 private:
  std::size_t room(std::size_t want) const { return static_cast<std::size_t>(std::min<std::uint64_t>(want, left_)); }
  Result<std::size_t> took(Result<std::size_t> n) {
    if (n) left_ -= *n;
    return n;
  }

  RequestBody& inner_;
  std::uint64_t left_;
};

// With the table locked: stale uploads leave it, then the chunk begins or learns whom to wait
// for. A chunk of an upload that another chunk is being written into finds that out in memory:
// a waiting chunk that is woken makes no blocking trip unless its turn has come.
awaitable<ChunkStart> try_to_begin(ServerState& state, ChunkRequest const& chunk, std::string_view lang) {
  auto const executor = co_await asio::this_coro::executor;
  auto table = co_await state.chunk_uploads.lock();
  if (table->closed()) co_return stopped_reply();
  TimePoint const now = upload_clock_now();
  std::vector<ChunkUpload> const stale = table->take_stale(now, kStaleAfter);
  ChunkUpload const* upload = table->find(chunk.id);
  ChunkStart begun = UploadBusy{};
  if (!stale.empty() || !upload || upload->writer == 0 || !of_upload(chunk, *upload)) {
    auto begin = [&state, &table, &chunk, &stale, lang, now] { return begin_chunk(state, *table, chunk, stale, lang, now); };
    begun = co_await run_blocking(begin);
  }
  if (auto* busy = std::get_if<UploadBusy>(&begun)) {
    ChunkUpload& busy_upload = *table->find(chunk.id);
    busy->received = busy_upload.received;
    busy->chunk_ended = std::make_shared<OneShotEvent>(executor);
    ChunkUploadTable::wait_for_write(busy_upload, busy->chunk_ended);
  }
  co_return begun;
}

// Until the chunk being written ends (or its upload leaves the table: the server's stop takes
// every upload out), `give_up` passes or the visitor leaves. True for the first.
awaitable<bool> wait_for_turn(std::shared_ptr<OneShotEvent> chunk_ended, TimePoint give_up,
                              VisitorRequest const& request) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, give_up);
  co_await (chunk_ended->wait() || limit.async_wait(asio::as_tuple(use_awaitable)) || client_gone(request));
  co_return chunk_ended->is_set();
}

// The chunk's place in its upload. A chunk of an upload that another chunk is still arriving for
// waits until that one ends (a browser's retry while the first request has not timed out yet),
// woken by it: a waiting chunk costs nothing until then. That wait is its client's, as one for
// its body would be: meanwhile it holds only its socket and gives way first; when its turn comes
// it takes its files' descriptors back, or is told to come back when there is no room for them.
awaitable<ChunkStart> take_place(ServerState& state, ChunkRequest const& chunk, VisitorRequest const& request,
                                 std::string_view lang) {
  auto const give_up = std::chrono::steady_clock::now() + kBusyWait;
  for (;;) {
    ChunkStart begun = co_await try_to_begin(state, chunk, lang);
    auto* busy = std::get_if<UploadBusy>(&begun);
    if (!busy) co_return begun;
    if (request.room) request.room->client_waits();
    bool const woken = co_await wait_for_turn(busy->chunk_ended, give_up, request);
    if (!woken) co_return begun;
    if (request.room && !request.room->wait_ends(kUploadFilesHeld)) co_return out_of_resources_reply();
  }
}

}  // namespace

awaitable<Reply> handle_upload_chunk_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                             std::string_view raw_query, std::string_view lang) {
  auto checked = check_request(*state, request.headers, raw_query);
  if (auto* refusal = std::get_if<Reply>(&checked)) co_return std::move(*refusal);
  ChunkRequest& chunk = std::get<ChunkRequest>(checked);
  chunk.client = visitor_client(request.client, request.headers);

  ChunkStart begun = co_await take_place(*state, chunk, request, lang);
  if (auto* busy = std::get_if<UploadBusy>(&begun)) co_return offset_mismatch_reply(busy->received);
  if (auto* refusal = std::get_if<Reply>(&begun)) co_return std::move(*refusal);
  ChunkTicket& ticket = std::get<ChunkTicket>(begun);

  // Streamed straight into the part file: a chunk is never held in memory whole.
  CappedBody body(request.body, chunk.length + 1);
  StreamOutcome outcome = co_await stream_body_to_file(body, ticket.part, request.bulk_budget, request.room);
  auto close = [&ticket, &chunk, &outcome] { close_part(ticket, chunk, outcome); };
  co_await run_blocking(close);
  auto table = co_await state->chunk_uploads.lock();
  auto end = [&state, &table, &chunk, &ticket, &outcome, lang] {
    return end_chunk(*state, *table, chunk, ticket, outcome, lang, upload_clock_now());
  };
  co_return co_await run_blocking(end);
}

}  // namespace vt::server
