/*
 * Maps each failure kind to its HTTP status, status line and optional retry-after delay through
 * one table indexed by the enum, and builds plain, localized-visitor and JSON error replies from
 * it. failure_of turns a caught exception into a kind: allocation failure and resource-shortage
 * error codes become out_of_resources, anything else the caller's fallback.
 */
#include "server/failure_status.hpp"

#include "platform/file.hpp"
#include "visitor_i18n/visitor_i18n.hpp"

#include <boost/system/system_error.hpp>

#include <array>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace vt::server {

namespace {

struct StatusOf {
  FailureKind kind;
  unsigned status;
  std::string_view text;
  unsigned retry_after = 0;  // seconds for the `retry-after` header; 0: no header
};

// Descriptors and kernel memory come back as downloads end, within seconds: a 404 there would
// tell browsers and caches that the file is gone, and a bare 503 would not say when to return.
constexpr unsigned kResourcesBackInSeconds = 2;

// In the enum's order, so a kind is its own index.
constexpr std::array<StatusOf, 15> kStatuses = {{
    {FailureKind::bad_request, 400, "400 Bad Request"},
    {FailureKind::unauthorized, 401, "401 Unauthorized"},
    {FailureKind::forbidden, 403, "403 Forbidden"},
    {FailureKind::not_found, 404, "404 Not Found"},
    {FailureKind::method_not_allowed, 405, "405 Method Not Allowed"},
    {FailureKind::conflict, 409, "409 Conflict"},
    {FailureKind::length_required, 411, "411 Length Required"},
    {FailureKind::too_large, 413, "413 Payload Too Large"},
    {FailureKind::range_not_satisfiable, 416, "416 Range Not Satisfiable"},
    {FailureKind::header_too_large, 431, "431 Request Header Fields Too Large"},
    {FailureKind::internal, 500, "500 Internal Server Error"},
    {FailureKind::not_implemented, 501, "501 Not Implemented"},
    {FailureKind::busy, 503, "503 Service Unavailable"},
    {FailureKind::too_many_requests, 429, "429 Too Many Requests"},
    {FailureKind::out_of_resources, 503, "503 Service Unavailable", kResourcesBackInSeconds},
}};

// Each row's kind must equal its index, so that row() can index the array directly; a kind added
// without its row in place fails compilation at the static_assert.
constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < kStatuses.size(); ++i)
    if (static_cast<std::size_t>(kStatuses[i].kind) != i) return false;
  return true;
}
static_assert(table_in_enum_order(), "one row per failure kind, in the enum's order");

StatusOf const& row(FailureKind kind) { return kStatuses[static_cast<std::size_t>(kind)]; }

Reply with_retry_after(FailureKind kind, Reply reply) {
  // Only out_of_resources has a nonzero delay in the table, so only its replies carry
  // "retry-after: 2".
  if (row(kind).retry_after != 0) reply.add_header("retry-after", std::to_string(row(kind).retry_after));
  return reply;
}

bool is_shortage(std::error_code ec) {
  return platform::is_out_of_resources(ec) || ec == std::errc::resource_unavailable_try_again;  // no thread
}

}  // namespace

// Rethrows to match on the exception's type; a null pointer or an exception of any unlisted type
// yields `otherwise`.
FailureKind failure_of(std::exception_ptr const& error, FailureKind otherwise) {
  if (!error) return otherwise;
  try {
    std::rethrow_exception(error);
  } catch (std::bad_alloc const&) {
    return FailureKind::out_of_resources;
  } catch (std::system_error const& e) {
    return is_shortage(e.code()) ? FailureKind::out_of_resources : otherwise;
  } catch (boost::system::system_error const& e) {
    // The boost error code is converted to a std::error_code so the same shortage test serves both
    // families.
    return is_shortage(std::error_code(e.code())) ? FailureKind::out_of_resources : otherwise;
  } catch (...) {
  }
  return otherwise;
}

unsigned http_status(FailureKind kind) { return row(kind).status; }

std::string_view status_text(FailureKind kind) { return row(kind).text; }

Reply failure_reply(FailureKind kind) {
  return with_retry_after(kind, text_response(http_status(kind), std::string(status_text(kind))));
}

Reply failure_reply(FailureKind kind, std::string text) {
  return with_retry_after(kind, text_response(http_status(kind), std::move(text)));
}

Reply visitor_failure(FailureKind kind, std::string_view lang, std::string_view key) {
  return with_retry_after(kind, text_response(http_status(kind), std::string(i18n::visitor_text(lang, key))));
}

// Both `code` and `extra_members` are copied in as given, so `extra_members` must already be
// comma-free-led JSON members; for example, code "busy" with `"n":1` gives
// {"ok":false,"error":"busy","n":1}, and an empty `extra_members` adds no comma.
Reply json_error(FailureKind kind, std::string_view code, std::string_view extra_members) {
  std::string body = R"({"ok":false,"error":")";
  body += code;
  body += '"';
  if (!extra_members.empty()) {
    body += ',';
    body += extra_members;
  }
  body += '}';
  return with_retry_after(kind, json_response(http_status(kind), std::move(body)));
}

}  // namespace vt::server
