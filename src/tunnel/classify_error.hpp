#pragma once
// The start-error classifier: derives the short kind the window uses to explain a failed share start
// from the failure's text by fixed keyword rules.
#include <string>
#include <string_view>

namespace vt::tunnel {

// A failed share start as the start answers it; the JSON keys follow this field order.
// `kind` is one of "throttled", "blocked", "port", "folder", "offline", "unknown", or "helper"
// (the last given by the start itself for a missing tunnel helper).
struct ShareFailure {
  std::string kind;
  std::string message;
};

// Classifies `text` (kept unchanged as the message) and writes "kind={kind} {text}" to the log
// with the tag "error". Cannot fail.
ShareFailure classify_error(std::string text);

// The kind alone, without the log line.
std::string_view error_kind(std::string_view text);

}  // namespace vt::tunnel
