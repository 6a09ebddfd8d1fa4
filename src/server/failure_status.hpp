#pragma once
// Every refusal of the file server names what went wrong; the HTTP status that each kind of
// failure gets is decided here and nowhere else, so the routes speak of causes, not numbers.
#include "server/connection/reply.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vt::server {

enum class FailureKind : std::uint8_t {
  bad_request,            // malformed request, path, name or body
  unauthorized,           // no valid session: the code page
  forbidden,              // outside the shared folder, or a feature that is off
  not_found,              // nothing there, or the folder went away
  method_not_allowed,     // a method no route takes
  conflict,               // an upload that collides with what is already there
  length_required,        // a body without the length the route needs
  too_large,              // a body or an archive beyond its limit
  range_not_satisfiable,  // a byte range outside the file
  header_too_large,       // request header beyond its limit
  internal,               // the server could not do its part
  not_implemented,        // a transfer coding the server cannot undo
  busy,                   // every permit of the route is taken
  too_many_requests,      // this client, or all of them together, hold as much as they may
  out_of_resources,       // no descriptor or kernel memory left for the open: nothing is known missing
};

// A task that ended by an exception: `out_of_resources` when the system ran short of memory,
// descriptors or threads on the way (std::bad_alloc, or a system error of that kind), which says
// nothing about what was asked for; else `otherwise`.
FailureKind failure_of(std::exception_ptr const& error, FailureKind otherwise);

unsigned http_status(FailureKind kind);
// The status line's text, e.g. "404 Not Found": the body of a plain refusal.
std::string_view status_text(FailureKind kind);

// Every reply below carries the kind's `retry-after` header when it has one.
// text_response with the kind's status and its status text.
Reply failure_reply(FailureKind kind);
// text_response with the kind's status and a text of the caller's.
Reply failure_reply(FailureKind kind, std::string text);
// text_response with the kind's status and a visitor text in the visitor's language.
Reply visitor_failure(FailureKind kind, std::string_view lang, std::string_view key);
// The compact JSON error body {"ok":false,"error":"<code>"<extra>} with the kind's status.
Reply json_error(FailureKind kind, std::string_view code, std::string_view extra_members = {});

}  // namespace vt::server
