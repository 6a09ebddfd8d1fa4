#include "server/upload/upload_route.hpp"

#include "core/blocking.hpp"
#include "platform/log_file.hpp"
#include "core/os_error.hpp"
#include "server/failure_status.hpp"
#include "server/connection/query.hpp"
#include "server/files/text_escape.hpp"
#include "server/upload/upload_common.hpp"
#include "server/upload/upload_stream.hpp"

namespace vt::server {

namespace {

struct SingleUpload {
  std::uint64_t length = 0;
  std::string name;
  std::vector<std::string> pieces;
  std::string token = new_upload_token();
};

// X-File-Name when present and visible ASCII (an empty value counts, and is refused later);
// otherwise the query's `name`, which is how names outside ASCII travel.
std::optional<std::string> requested_name(http::fields const& headers, std::string_view raw_query) {
  auto const header = first_header(headers, "x-file-name");
  if (header && is_visible_header_text(*header)) return std::string(*header);
  return query_param(raw_query, "name");
}

// The checks that need no disk, in the order their refusals take precedence.
OrReply<SingleUpload> check_request(ServerState const& state, http::fields const& headers,
                                    std::string_view raw_query) {
  if (!state.uploads_dir) return json_error(FailureKind::forbidden, "upload_disabled");
  if (auto refusal = check_same_origin(headers)) return std::move(*refusal);
  auto const length = request_content_length(headers);
  if (!length) return json_error(FailureKind::length_required, "length_required");
  if (*length > kMaxUploadBytes) return too_large_reply();
  auto name = sanitize_query_name(requested_name(headers, raw_query));
  if (!name) return json_error(FailureKind::bad_request, "bad_name");
  auto pieces = parse_upload_subpath(query_param(raw_query, "path"));
  if (!pieces) return json_error(FailureKind::bad_request, "bad_path");
  return SingleUpload{*length, std::move(*name), std::move(*pieces)};
}

// An upload's files, with the uploads folder they were made beneath and the ticket that lets a
// stop take them back.
struct OpenUpload {
  platform::UniqueFd uploads;
  OpenedFiles opened;
  UploadsInFlight::Ticket ticket = 0;
};

// Blocking: the target folder, the reserved final name and the open part file, recorded in
// `in_flight` in the same job, so that no stop can come between their making and their record.
OrReply<OpenUpload> open_upload(ServerState& state, SingleUpload const& upload) {
  auto uploads = open_uploads(*state.uploads_dir);
  if (auto* refusal = std::get_if<Reply>(&uploads)) return std::move(*refusal);
  auto& base = std::get<platform::UniqueFd>(uploads);
  auto opened = open_upload_files(state.upload_folders, base, upload.pieces, upload.name, upload.token);
  if (auto* refusal = std::get_if<Reply>(&opened)) return std::move(*refusal);
  auto& files = std::get<OpenedFiles>(opened);
  auto ticket = state.whole_uploads.enlist(files.files);
  if (!ticket) {
    discard_upload_files(base, files.folder, files.files);
    return stopped_reply();
  }
  return OpenUpload{std::move(base), std::move(files), *ticket};
}

Reply stored_reply(std::string_view name, std::uint64_t size, std::string_view stored_path) {
  std::string body = R"({"ok":true,"name":")";
  append_json_escaped(body, name);
  body += R"(","size":)" + std::to_string(size) + R"(,"path":")";
  append_json_escaped(body, stored_path);
  body += "\"}";
  return json_response(200, std::move(body));
}

// Blocking: everything after the body. The part file becomes the final file, or both go; unless
// a stop took them back first.
Reply finish_upload(ServerState& state, SingleUpload const& request, OpenUpload& upload, StreamOutcome outcome,
                    std::string_view lang) {
  if (!state.whole_uploads.claim(upload.ticket)) return stopped_reply();
  struct LastStep {
    UploadsInFlight& in_flight;
    ~LastStep() { in_flight.finished(); }
  } const last_step{state.whole_uploads};
  OpenedFiles& opened = upload.opened;
  auto discard = [&] { discard_upload_files(upload.uploads, opened.folder, opened.files); };
  auto closed = opened.part.close();
  if (!closed && !outcome.write_error) outcome.write_error = upload_error(closed.error());
  if (outcome.write_error) {
    discard();
    log_line("error", "upload write failed: " + outcome.write_error->text);
    return write_failed_reply(lang, *outcome.write_error);
  }
  if (outcome.body_failed || outcome.received != request.length) {
    discard();
    return json_error(FailureKind::bad_request, "incomplete");
  }
  if (auto moved = move_into_place(opened.folder, opened.files); !moved) {
    discard();  // the name holds the owner's file now, which stays
    log_line("error", "upload rename failed: " + os_error_text(moved.error()));
    return json_error(FailureKind::conflict, "conflict");
  }
  leave_stored(upload.uploads, opened.files);
  std::string const stored = shared_relative_path(state, request.name, opened.files);
  record_stored_upload(state, request.name, stored, outcome.received);
  return stored_reply(request.name, outcome.received, stored);
}

}  // namespace

awaitable<Reply> handle_upload_request(std::shared_ptr<ServerState> state, VisitorRequest& request,
                                       std::string_view raw_query, std::string_view lang) {
  auto checked = check_request(*state, request.headers, raw_query);
  if (auto* refusal = std::get_if<Reply>(&checked)) co_return std::move(*refusal);
  SingleUpload const& upload = std::get<SingleUpload>(checked);

  auto open = [&upload, &state] { return open_upload(*state, upload); };
  auto opened = co_await run_blocking(std::move(open));
  if (auto* refusal = std::get_if<Reply>(&opened)) co_return std::move(*refusal);
  OpenUpload& files = std::get<OpenUpload>(opened);

  StreamOutcome outcome =
      co_await stream_body_to_file(request.body, files.opened.part, request.bulk_budget, request.room);
  auto finish = [&state, &upload, &files, &outcome, lang] { return finish_upload(*state, upload, files, outcome, lang); };
  co_return co_await run_blocking(std::move(finish));
}

}  // namespace vt::server
